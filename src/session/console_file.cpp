#include "session/console_file.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace pelmora {

namespace {

// A thread that takes no signal: stop signals stay with the run's own thread.
std::jthread start_without_signals(std::function<void(std::stop_token)> body) {
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    std::jthread started;
    try {
        started = std::jthread(std::move(body));
    } catch (const std::system_error&) {
        // No thread to be had: the caller compresses in its own.
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

}  // namespace

ConsoleFile::ConsoleFile(int fd, bool compressed, bool owns_fd, bool compress_aside) : fd_(fd), owns_fd_(owns_fd) {
    if (compressed) {
        zstd_ = ZSTD_createCCtx();
        if (!zstd_) throw std::bad_alloc();
        // Level 1: a run's console (repeated lines of numbers) comes out as
        // small as with the default level 3 (51 against 53 MB for a full
        // steel run) in about half the processor time.
        ZSTD_CCtx_setParameter(zstd_, ZSTD_c_compressionLevel, 1);
        // A console's repeats are a few lines back: a table of 4096 entries
        // (level 1 takes 16384) finds them as well and stays in the
        // processor's cache, 2 % smaller and no slower.
        ZSTD_CCtx_setParameter(zstd_, ZSTD_c_hashLog, 12);
        if (compress_aside)
            compressor_ = start_without_signals([this](std::stop_token stop) { compress_queued(stop); });
    }
    cookie_io_functions_t io{};
    io.write = write_cookie;
    stream_ = ::fopencookie(this, "w", io);
    if (!stream_) throw std::bad_alloc();
    // A buffer of stdio's default size would be written every 8 KiB: a
    // long run prints hundreds of megabytes. (glibc takes the size only with
    // a buffer.)
    buffer_.resize(1 << 20);
    std::setvbuf(stream_, buffer_.data(), _IOFBF, buffer_.size());
}

ConsoleFile::~ConsoleFile() {
    finish();
    if (compressor_.joinable()) {
        compressor_.request_stop();
        compressor_.join();
    }
    std::fclose(stream_);
    if (zstd_) ZSTD_freeCCtx(zstd_);
    if (owns_fd_) ::close(fd_);
}

ssize_t ConsoleFile::write_cookie(void* console, const char* data, std::size_t size) {
    return static_cast<ConsoleFile*>(console)->take(data, size);
}

ssize_t ConsoleFile::take(const char* data, std::size_t size) {
    if (!zstd_)
        put(data, size);
    else if (settling_)
        hand_on(data, size);
    else
        held_.append(data, size);
    if (on_write) on_write();
    return healthy_ ? static_cast<ssize_t>(size) : -1;
}

void ConsoleFile::settle() {
    if (zstd_ && !held_.empty()) {
        hand_on(held_.data(), held_.size());
        held_.clear();
    }
    settling_ = true;
    std::fflush(stream_);
    settling_ = false;
}

bool ConsoleFile::end_frame() {
    if (!zstd_) return false;
    wait_until_compressed();
    if (!frame_open_) return false;
    if (!compress(nullptr, 0, true)) fail(EIO);
    const std::size_t held = held_bytes_.load(std::memory_order_relaxed);
    for (std::size_t b = 0; b * block_bytes < held; ++b)
        put(blocks_[b].get(), std::min(block_bytes, held - b * block_bytes));
    held_bytes_.store(0, std::memory_order_relaxed);
    return true;
}

void ConsoleFile::finish() {
    settle();
    end_frame();
}

// Settled text to the compressor: at once, or through the queue of the
// compressing thread.
void ConsoleFile::hand_on(const char* data, std::size_t size) {
    if (!compressor_.joinable()) {
        if (!compress(data, size, false)) fail(EIO);
        return;
    }
    std::size_t queued = 0;
    {
        const std::lock_guard hold(queue_lock_);
        queued_.append(data, size);
        queued = queued_.size();
    }
    // A thread kept from running (a busy machine) must not let the queue
    // grow with the whole second's text: the run then waits for it.
    if (queued >= queue_limit)
        wait_until_compressed();
    else if (queued >= wake_bytes)
        queue_filled_.notify_one();
}

// Returns once every byte handed on is in the frame's blocks: the
// compressing thread is then idle, and the compressor is this thread's.
void ConsoleFile::wait_until_compressed() {
    if (!compressor_.joinable()) return;
    std::unique_lock hold(queue_lock_);
    waited_for_ = true;
    queue_filled_.notify_one();
    queue_emptied_.wait(hold, [this] { return queued_.empty() && !busy_; });
    waited_for_ = false;
    if (compression_failed_) fail(EIO);
}

// The compressing thread: takes the whole queue at a time, so that the
// run's thread can go on adding to it meanwhile.
void ConsoleFile::compress_queued(std::stop_token stop) {
    std::unique_lock hold(queue_lock_);
    for (;;) {
        const bool work = queue_filled_.wait(
            hold, stop, [this] { return queued_.size() >= wake_bytes || (waited_for_ && !queued_.empty()); });
        if (!work) return;
        compressing_.swap(queued_);
        busy_ = true;
        hold.unlock();
        try {
            if (!compress(compressing_.data(), compressing_.size(), false)) compression_failed_ = true;
        } catch (const std::bad_alloc&) {
            // Out of memory for the frame's blocks: reported like a failed
            // compression, at the frame's end.
            compression_failed_ = true;
        }
        compressing_.clear();
        hold.lock();
        busy_ = false;
        if (queued_.empty()) queue_emptied_.notify_all();
    }
}

// Streams the input through the compressor into the frame's blocks; with
// end the frame is closed. False when zstd fails.
bool ConsoleFile::compress(const char* data, std::size_t size, bool end) {
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
        const std::size_t held = held_bytes_.load(std::memory_order_relaxed);
        const std::size_t block = held / block_bytes;
        const std::size_t at = held % block_bytes;
        if (block == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_bytes));
        ZSTD_outBuffer out{blocks_[block].get() + at, block_bytes - at, 0};
        const std::size_t left = ZSTD_compressStream2(zstd_, &out, &in, end ? ZSTD_e_end : ZSTD_e_continue);
        if (ZSTD_isError(left)) return false;
        held_bytes_.fetch_add(out.pos, std::memory_order_relaxed);
        if (end ? left == 0 : in.pos == in.size) break;
    }
    frame_open_ = !end;
    return true;
}

void ConsoleFile::put(const char* data, std::size_t size) {
    while (size > 0 && healthy_) {
        const ssize_t done = ::write(fd_, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            fail(done < 0 ? errno : ENOSPC);
            return;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
}

// Only the first failure counts: later writes are not even tried.
void ConsoleFile::fail(int error) {
    healthy_ = false;
    error_ = error;
}

bool names_compressed_file(const std::string& path) { return path.ends_with(".zst"); }

}  // namespace pelmora
