#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ZSTD_CCtx_s;

namespace pelmora {

// Where a run's console goes: a FILE* over a file descriptor, written as is or
// compressed with zstd. A compressed console is a series of complete zstd
// frames, one per end_frame(); its compressed bytes stay in memory until the
// frame ends, so the file only ever holds whole frames and decompresses, at
// any moment and after a kill, to a prefix of the console.
class ConsoleFile {
public:
    ConsoleFile(int fd, bool compressed, bool owns_fd);
    ~ConsoleFile();
    ConsoleFile(const ConsoleFile&) = delete;
    ConsoleFile& operator=(const ConsoleFile&) = delete;

    std::FILE* stream() const { return stream_; }
    int fd() const { return fd_; }
    // Hands everything written so far on: to the file, or to the compressor.
    // A compressed console keeps what is written after it back until the
    // next settle(), so that a frame can end exactly here.
    void settle();
    // Closes the zstd frame after the text settled so far and writes it out:
    // the file then holds that text and nothing after it. False when there
    // was nothing to write (no open frame, or a console written as is).
    bool end_frame();
    // The bytes of the open frame held back so far.
    std::size_t held_back() const { return held_bytes_; }
    // settle() and end_frame(): everything written so far is in the file.
    void finish();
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
    bool settling_ = false;  // stdio's buffer is being handed to the compressor
    bool healthy_ = true;
    int error_ = 0;
    std::string held_;        // text written since the last settle() that stdio handed over
    // The open frame's compressed bytes so far, in blocks kept from frame to
    // frame: a buffer grown and freed would raise malloc's threshold for
    // mapping memory, and the run's other large blocks then cost more.
    static constexpr std::size_t block_bytes = std::size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t held_bytes_ = 0;
    std::string buffer_;      // stdio's buffer for the stream
    std::FILE* stream_ = nullptr;
};

// True when the name asks for a compressed console.
bool names_compressed_file(const std::string& path);

}  // namespace pelmora
