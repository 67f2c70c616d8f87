#include "problem/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "base/state.hpp"

namespace pelmora {

namespace {

// Closes the descriptor when the read ends, whichever way.
struct OpenFile {
    int fd;
    ~OpenFile() { ::close(fd); }
};

}  // namespace

// Plain system calls: the answer file is read after every member run, and
// stdio would add an allocation, an fstat and a buffer to each of those reads.
std::optional<std::string> read_text_file(const char* path, std::size_t max_bytes) {
    const OpenFile file{::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) return std::nullopt;
    if (!S_ISREG(status.st_mode))
        throw FatalError("error: \"" + std::string(path) + "\" is not a regular file\n");
    std::string text;
    text.reserve(std::min(max_bytes, static_cast<std::size_t>(status.st_size)));
    char buffer[4096];
    while (text.size() < max_bytes) {
        const std::size_t wanted = std::min(sizeof buffer, max_bytes - text.size());
        const ssize_t got = ::read(file.fd, buffer, wanted);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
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
