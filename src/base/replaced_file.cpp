/*
 * Writes a file under a temporary name beside its target and moves it into place once every byte
 * is out. The constructor opens the temporary, callers write through stream(), and commit()
 * flushes, closes and renames; destruction without a commit closes and deletes it. A failed open
 * leaves stream() null and is reported by commit(). is_temporary_of accepts the names the
 * constructor builds, so both share the tag length and suffix.
 */
#include "base/replaced_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace pelmora {

namespace {

constexpr std::size_t tag_length = 12;
constexpr const char* temporary_suffix = ".tmp";

// Twelve random letters and digits from the kernel's generator. Should it
// fail, the clock still varies the name, and O_EXCL keeps a guessed name from
// being taken over.
std::string unpredictable_tag() {
    constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[tag_length] = {};
    // GRND_NONBLOCK makes the call fail rather than wait for the generator to be ready; a short
    // count also falls back to the clock.
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        auto clock = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(clock >>= 5);
    }
    std::string tag;
    // sizeof counts the terminating null, so the divisor is 36: byte 200 gives index 20, the
    // letter u.
    for (const unsigned char b : bytes) tag += alphabet[b % (sizeof alphabet - 1)];
    return tag;
}

// Makes the rename itself durable: the folder's entry is synced.
bool sync_folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // Keeping the slash makes "/name" yield "/" rather than an empty folder.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

}  // namespace

// The temporary file is created afresh under a name nobody can foresee, never
// through a link or a FIFO already there; mode 0666 less the umask, as the
// file itself would get.
ReplacedFile::ReplacedFile(std::string path, Durability durability)
    : path_(std::move(path)), durability_(durability) {
    const std::size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary_ = folder + "." + base + "." + unpredictable_tag() + temporary_suffix;
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken is worth another tag; other errors end the loop.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        open_error_ = errno;
        return;
    }
    file_ = ::fdopen(fd, "w");
    if (!file_) {
        open_error_ = errno;
        ::close(fd);
        ::unlink(temporary_.c_str());
    }
}

ReplacedFile::~ReplacedFile() {
    // Null after a failed open and after any commit(), so a file already renamed is left alone.
    if (!file_) return;
    std::fclose(file_);
    ::unlink(temporary_.c_str());
}

bool ReplacedFile::commit() {
    if (!file_) {
        errno = open_error_;
        return false;
    }
    const bool durable = durability_ == Durability::durable;
    // The flush must precede fsync, which sees only what has reached the kernel; ferror catches
    // earlier failed writes that the caller did not check.
    bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0 && (!durable || ::fsync(::fileno(file_)) == 0);
    int cause = ok ? 0 : errno;
    // Closes even after a failure, but the first error is the one kept.
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        cause = errno;
    }
    file_ = nullptr;
    if (ok && std::rename(temporary_.c_str(), path_.c_str()) == 0) {
        if (durable) sync_folder_of(path_);
        return true;
    }
    if (ok) cause = errno;
    ::unlink(temporary_.c_str());
    // Restored last, because unlink may have changed errno.
    errno = cause;
    return false;
}

int replace_file(const std::string& path, const std::string& text, Durability durability) {
    ReplacedFile file(path, durability);
    if (file.stream() && std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) {
        // Copied before the destructor's calls can change it; EIO replaces 0, which would mean
        // success.
        const int cause = errno;
        return cause != 0 ? cause : EIO;
    }
    return file.commit() ? 0 : (errno != 0 ? errno : EIO);
}

bool is_temporary_of(const std::string& candidate, const std::string& name) {
    const std::string prefix = "." + name + ".";
    // For "a.txt" the length is 7 + 12 + 4 = 23. Checking it first keeps prefix and suffix from
    // overlapping.
    if (candidate.size() != prefix.size() + tag_length + std::strlen(temporary_suffix)) return false;
    if (!candidate.starts_with(prefix) || !candidate.ends_with(temporary_suffix)) return false;
    const auto tag = candidate.begin() + static_cast<std::ptrdiff_t>(prefix.size());
    return std::all_of(tag, tag + tag_length, [](char c) {
        return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c));
    });
}

// Reads errno, so call it before anything else can change it.
std::string report_unwritable(std::FILE* console, const char* path) {
    const std::string line = std::string("error: can't write \"") + path + "\": " + std::strerror(errno) + "; skipped\n";
    std::fputs(line.c_str(), console);
    return line;
}

}  // namespace pelmora
