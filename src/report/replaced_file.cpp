#include "report/replaced_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelmora {

ReplacedFile::ReplacedFile(std::string path)
    : path_(std::move(path)) {
    const std::size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    temporary_ = folder + "." + base + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        open_error_ = errno;
        return;
    }
    file_ = ::fdopen(fd, "w");
    if (!file_) {
        open_error_ = errno;
        ::close(fd);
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
