#include "base/fixed_text.hpp"

#include <charconv>

namespace pelmora {

void append_fixed(std::string& text, double value) {
    // to_chars writes "nan" and "-nan" by the sign bit, as glibc does.
    // The longest "%f" of a double: a sign, 309 digits, a point, 6 decimals.
    char buffer[328];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    text.append(buffer, written.ptr);
}

void append_int(std::string& text, long value) {
    char buffer[24];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, written.ptr);
}

void TextLine::write_to(std::FILE* out) {
    if (text_.empty()) return;
    std::fwrite(text_.data(), 1, text_.size(), out);
    text_.clear();
}

}  // namespace pelmora
