#include "report/replaced_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace pelmora {

namespace {

// Twelve random letters and digits from the kernel's generator. Should it
// fail, the clock still varies the name, and O_EXCL keeps a guessed name from
// being taken over.
std::string unpredictable_tag() {
    constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        auto clock = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(clock >>= 5);
    }
    std::string tag;
    for (const unsigned char b : bytes) tag += alphabet[b % (sizeof alphabet - 1)];
    return tag;
}

}  // namespace

// The temporary file is created afresh under a name nobody can foresee, never
// through a link or a FIFO already there; mode 0666 less the umask, as the
// result file itself would get.
ReplacedFile::ReplacedFile(std::string path)
    : path_(std::move(path)) {
    const std::size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary_ = folder + "." + base + "." + unpredictable_tag() + ".tmp";
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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
    if (!file_) return;
    std::fclose(file_);
    ::unlink(temporary_.c_str());
}

bool ReplacedFile::commit() {
    if (!file_) {
        errno = open_error_;
        return false;
    }
    const bool written = std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (written && closed && std::rename(temporary_.c_str(), path_.c_str()) == 0) return true;
    const int cause = errno;
    ::unlink(temporary_.c_str());
    errno = cause;
    return false;
}

void report_unwritable(std::FILE* console, const char* path) {
    std::fprintf(console, "error: can't write \"%s\": %s; skipped\n", path, std::strerror(errno));
}

}  // namespace pelmora
