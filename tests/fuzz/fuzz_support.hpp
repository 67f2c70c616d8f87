#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pelmora::fuzz {

// A broken promise of the code under test: report it and stop, so that
// libFuzzer keeps the input as a crash.
inline void require(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

inline std::string text_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A rejection is one message of one line. The programs' messages carry
// their line end; the tools' messages get theirs when printed.
inline void require_clear_message(const char* what, bool with_line_end = true) {
    const std::string message(what);
    require(!message.empty(), "a rejection has a message");
    const std::size_t end = message.find('\n');
    if (with_line_end)
        require(end == message.size() - 1, "a rejection message is one line, with its line end");
    else
        require(end == std::string::npos, "a rejection message is one line");
}

// An in-memory file for readers that take a path: text(...) replaces its
// content and returns a path that opens it from the start.
class MemoryFile {
public:
    explicit MemoryFile(const char* name) : fd_(::memfd_create(name, 0)) {
        require(fd_ >= 0, "memfd_create works");
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::string text(const std::string& content) {
        require(::ftruncate(fd_, 0) == 0, "ftruncate works");
        require(::pwrite(fd_, content.data(), content.size(), 0) ==
                    static_cast<ssize_t>(content.size()),
                "pwrite works");
        return "/proc/self/fd/" + std::to_string(fd_);
    }

private:
    int fd_;
};

}  // namespace pelmora::fuzz
