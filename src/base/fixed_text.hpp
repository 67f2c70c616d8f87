#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pelmora {

// printf's "%f" and "%d" without printf: the same bytes (in the C locale the
// programs keep), several times faster, which matters because a long run
// prints hundreds of megabytes of them.

// Appends "%f" of value: six decimals, rounded to nearest as printf rounds,
// "inf", "-inf", "nan" and "-nan" as glibc prints them.
void append_fixed(std::string& text, double value);

// Appends "%d" of value.
void append_int(std::string& text, long value);

// A console line put together from pieces and written in one go. The buffer
// is kept from line to line, so building a line allocates nothing once it
// has grown to the longest line.
class TextLine {
public:
    TextLine& operator<<(std::string_view piece) {
        text_.append(piece);
        return *this;
    }
    TextLine& operator<<(int value) {
        append_int(text_, value);
        return *this;
    }
    TextLine& operator<<(double value) {
        append_fixed(text_, value);
        return *this;
    }
    // Writes what was put together to out and starts a new line.
    void write_to(std::FILE* out);
    std::size_t size() const { return text_.size(); }

private:
    std::string text_;
};

}  // namespace pelmora
