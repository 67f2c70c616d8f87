#include "problem/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace pelmora {

// Plain system calls: the answer file is read after every member run, and
// stdio would add an allocation, an fstat and a buffer to each of those reads.
std::optional<std::string> read_text_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

bool read_float(const std::string& text, std::size_t& pos, float& value) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos >= text.size()) return false;
    const char* start = text.c_str() + pos;
    char* end = nullptr;
    value = std::strtof(start, &end);
    if (end == start) return false;
    pos += static_cast<std::size_t>(end - start);
    return true;
}

}  // namespace pelmora
