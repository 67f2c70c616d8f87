#include "common/input_error.hpp"

#include <charconv>
#include <cmath>

namespace pelmora::tools {

namespace {

// Control bytes of a message (a NUL among them, which would end it) shown
// as \xNN, so every message stays one whole line.
std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown += c;
            continue;
        }
        static constexpr char digits[] = "0123456789abcdef";
        shown += "\\x";
        shown += digits[byte >> 4];
        shown += digits[byte & 0xf];
    }
    return shown;
}

}  // namespace

void fail_at(const std::string& file, int line, const std::string& text) {
    throw InputError(printable(file + ":" + std::to_string(line) + ": " + text));
}

void fail_in(const std::string& file, const std::string& text) {
    throw InputError(printable(file + ": " + text));
}

namespace {

// from_chars takes a minus sign but not a plus sign.
std::string_view without_plus(std::string_view token) {
    if (token.size() > 1 && token[0] == '+' && token[1] != '-') token.remove_prefix(1);
    return token;
}

}  // namespace

bool parse_number(std::string_view token, double& value) {
    token = without_plus(token);
    const char* end = token.data() + token.size();
    auto [stop, fault] = std::from_chars(token.data(), end, value);
    return !token.empty() && fault == std::errc() && stop == end && std::isfinite(value);
}

bool parse_integer(std::string_view token, long& value) {
    token = without_plus(token);
    const char* end = token.data() + token.size();
    auto [stop, fault] = std::from_chars(token.data(), end, value);
    return !token.empty() && fault == std::errc() && stop == end;
}

}  // namespace pelmora::tools
