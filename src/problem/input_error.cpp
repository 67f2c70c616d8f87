#include "problem/input_error.hpp"

namespace pelmora {

std::string printable(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown += c;
            continue;
        }
        shown += "\\x";
        shown += digits[byte >> 4];
        shown += digits[byte & 0xf];
    }
    return shown;
}

void fail_at(const std::string& file, int line, const std::string& what) {
    throw InputError(printable(file + ":" + std::to_string(line) + ": " + what));
}

void fail_in(const std::string& file, const std::string& what) {
    throw InputError(printable(file + ": " + what));
}

FatalError as_console_line(const InputError& fault) {
    return FatalError(std::string(fault.what()) + "\n");
}

}  // namespace pelmora
