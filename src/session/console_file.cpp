#include "session/console_file.hpp"

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

namespace pelmora {

ConsoleFile::ConsoleFile(int fd, bool compressed, bool owns_fd) : fd_(fd), owns_fd_(owns_fd) {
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
        compress(data, size, false);
    else
        held_.append(data, size);
    if (on_write) on_write();
    return healthy_ ? static_cast<ssize_t>(size) : -1;
}

void ConsoleFile::settle() {
    if (zstd_ && !held_.empty()) {
        compress(held_.data(), held_.size(), false);
        held_.clear();
    }
    settling_ = true;
    std::fflush(stream_);
    settling_ = false;
}

bool ConsoleFile::end_frame() {
    if (!zstd_ || !frame_open_) return false;
    compress(nullptr, 0, true);
    for (std::size_t b = 0; b * block_bytes < held_bytes_; ++b)
        put(blocks_[b].get(), std::min(block_bytes, held_bytes_ - b * block_bytes));
    held_bytes_ = 0;
    return true;
}

void ConsoleFile::finish() {
    settle();
    end_frame();
}

// Streams the input through the compressor into the frame's blocks; with
// end the frame is closed.
void ConsoleFile::compress(const char* data, std::size_t size, bool end) {
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
        const std::size_t block = held_bytes_ / block_bytes;
        const std::size_t at = held_bytes_ % block_bytes;
        if (block == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_bytes));
        ZSTD_outBuffer out{blocks_[block].get() + at, block_bytes - at, 0};
        const std::size_t left = ZSTD_compressStream2(zstd_, &out, &in, end ? ZSTD_e_end : ZSTD_e_continue);
        if (ZSTD_isError(left)) {
            fail(EIO);
            return;
        }
        held_bytes_ += out.pos;
        if (end ? left == 0 : in.pos == in.size) break;
    }
    frame_open_ = !end;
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
