/*
 * Builds the messages of input faults and throws them as InputError. Both throwing helpers pass
 * the finished text, file name included, through printable(), so what() holds no line end until
 * as_console_line() adds one.
 */
#include "problem/input_error.hpp"

namespace pelmora {

std::string printable(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
        if (byte >= 0x20 && byte != 0x7f) {
            shown += c;
            continue;
        }
        shown += "\\x";
        // High four bits first: a tab, byte 0x09, becomes \x09.
        shown += digits[byte >> 4];
        shown += digits[byte & 0xf];
    }
    return shown;
}

// Built by appending: GCC 12 warns (-Wrestrict, a false alarm) on chains of
// operator+ over temporaries in optimised builds.
void fail_at(const std::string& file, int line, const std::string& what) {
    std::string text = file;
    text.append(":").append(std::to_string(line)).append(": ").append(what);
    throw InputError(printable(text));
}

void fail_in(const std::string& file, const std::string& what) {
    std::string text = file;
    text.append(": ").append(what);
    throw InputError(printable(text));
}

FatalError as_console_line(const InputError& fault) {
    return FatalError(std::string(fault.what()) + "\n");
}

}  // namespace pelmora
