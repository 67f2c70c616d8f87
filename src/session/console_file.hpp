#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

struct ZSTD_CCtx_s;

namespace pelmora {

// Where a run's console goes: a FILE* over a file descriptor, written as is or
// compressed with zstd. A compressed console is a series of complete zstd
// frames, one per end_frame(), so a file cut after any frame decompresses to
// a prefix of the console.
class ConsoleFile {
public:
    ConsoleFile(int fd, bool compressed, bool owns_fd);
    ~ConsoleFile();
    ConsoleFile(const ConsoleFile&) = delete;
    ConsoleFile& operator=(const ConsoleFile&) = delete;

    std::FILE* stream() const { return stream_; }
    int fd() const { return fd_; }
    // Hands everything written so far to the file, closing the zstd frame.
    void end_frame();
    // The file's size in bytes now (call end_frame() first).
    std::int64_t length() const;
    // False once a write to the file failed; error() is then its errno.
    bool healthy() const { return healthy_; }
    int error() const { return error_; }
    // Called whenever stdio hands the console a buffer; must not write to it.
    std::function<void()> on_write;

private:
    static ssize_t write_cookie(void* console, const char* data, std::size_t size);
    ssize_t take(const char* data, std::size_t size);
    void compress(const char* data, std::size_t size, bool end);
    void put(const char* data, std::size_t size);
    void fail(int error);

    int fd_;
    bool owns_fd_;
    ZSTD_CCtx_s* zstd_ = nullptr;
    bool frame_open_ = false;
    bool healthy_ = true;
    int error_ = 0;
    std::string compressed_;
    std::string buffer_;  // stdio's buffer for the stream
    std::FILE* stream_ = nullptr;
};

// True when the name asks for a compressed console.
bool names_compressed_file(const std::string& path);

}  // namespace pelmora
