#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

struct ZSTD_CCtx_s;

namespace pelmora {

// Where a run's console goes: a FILE* over a file descriptor, written as is or
// compressed with zstd. A compressed console is a series of complete zstd
// frames, one per end_frame(); its compressed bytes stay in memory until the
// frame ends, so the file only ever holds whole frames and decompresses, at
// any moment and after a kill, to a prefix of the console.
//
// With compress_aside the settled text is compressed by a thread of its own
// while the run goes on (compression is most of what a log costs a run), and
// end_frame() waits for it; the file is written by the caller's thread
// only, at the frame's end, so it holds whole frames either way.
class ConsoleFile {
public:
    ConsoleFile(int fd, bool compressed, bool owns_fd, bool compress_aside = false);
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
    std::size_t held_back() const { return held_bytes_.load(std::memory_order_relaxed); }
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
    void hand_on(const char* data, std::size_t size);
    void wait_until_compressed();
    void compress_queued(std::stop_token stop);
    bool compress(const char* data, std::size_t size, bool end);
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
    std::atomic<std::size_t> held_bytes_ = 0;
    std::string buffer_;      // stdio's buffer for the stream
    std::FILE* stream_ = nullptr;

    // The compressing thread's share: text waits in queued_ until enough has
    // come for a wake-up to be worth it, or until end_frame() asks for it.
    static constexpr std::size_t wake_bytes = std::size_t{1} << 19;
    static constexpr std::size_t queue_limit = 16 * wake_bytes;
    std::mutex queue_lock_;
    std::condition_variable_any queue_filled_;
    std::condition_variable queue_emptied_;
    std::string queued_;
    std::string compressing_;
    bool busy_ = false;
    bool waited_for_ = false;
    std::atomic<bool> compression_failed_ = false;
    std::jthread compressor_;
};

// True when the name asks for a compressed console.
bool names_compressed_file(const std::string& path);

}  // namespace pelmora
