#include "problem/text_file.hpp"

#include "problem/input_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <cstdlib>

#include "base/state.hpp"

namespace pelmora {

namespace {

// Closes the descriptor when the read ends, whichever way, keeping errno
// for the caller's message.
struct OpenFile {
    int fd;
    ~OpenFile() {
        if (fd < 0) return;
        const int kept = errno;
        ::close(fd);
        errno = kept;
    }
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
    // A file that says how long it is has been read once that much is in
    // (the answer file after every member run): no further read to see its
    // end. Files of /proc say 0.
    const auto size = static_cast<std::size_t>(status.st_size);
    const std::size_t enough = size > 0 ? std::min(max_bytes, size) : max_bytes;
    std::string text;
    text.reserve(std::min(max_bytes, size));
    char buffer[4096];
    while (text.size() < enough) {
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

std::vector<std::string> read_lines(const std::string& path) {
    const auto text = read_text_file(path.c_str());
    if (!text) fail_in(path, std::string("cannot read: ") + std::strerror(errno));
    return split_lines(*text);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string formatted(const char* format, double value) {
    const int length = std::snprintf(nullptr, 0, format, value);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, value);
    return text;
}

std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    for (;;) {
        while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
        if (pos == line.size()) return words;
        const std::size_t start = pos;
        while (pos < line.size() && !std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
        words.push_back(line.substr(start, pos - start));
    }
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

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace pelmora
