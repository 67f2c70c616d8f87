#include "committee/fit_folder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/input_error.hpp"
#include "common/replace_file.hpp"

namespace pelmora::tools {

namespace fs = std::filesystem;

bool made_by_fit(const std::string& name) {
    for (const char* file : {"spec1.t1", "values", "nn-input", "training.csv", "fit.csv", "report.txt", "parity.svg"})
        if (name == file) return true;
    // A member _waf ... _wzf or its factor.
    const std::string member = name.ends_with(".lu") ? name.substr(0, name.size() - 3) : name;
    return member.size() == 4 && member.starts_with("_w") && member[2] >= 'a' && member[2] <= 'z' && member[3] == 'f';
}

namespace {

// Made in the temporary folder once its fit holds the folder's lock: a
// folder with it whose lock is free belongs to a fit that has ended.
constexpr const char* lock_mark = ".fit-lock";

void check_out_folder(const fs::path& out, bool force) {
    std::error_code error;
    if (!fs::exists(out, error)) return;
    if (!fs::is_directory(out, error)) fail_in(out.string(), "exists and is not a folder");
    if (force) return;
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        if (!made_by_fit(name))
            fail_in(out.string(), "holds \"" + name + "\", which a fit did not make; give --force to write into it anyway");
    }
}

fs::path absolute_folder(const fs::path& out) {
    fs::path absolute = fs::absolute(out).lexically_normal();
    if (!absolute.has_filename()) absolute = absolute.parent_path();
    return absolute;
}

// ".NAME.fit-": how the temporary folders of fits into NAME begin.
std::string temporary_prefix(const fs::path& absolute) {
    std::string prefix = ".";
    prefix += absolute.filename().string();
    prefix += ".fit-";
    return prefix;
}

// The PID in a name ".NAME.fit-PID-XXXXXX" (or ".NAME.fit-PID", as earlier
// fits named them), or 0 for any other name.
pid_t pid_in(const std::string& name, const std::string& prefix) {
    if (!name.starts_with(prefix)) return 0;
    const std::string rest = name.substr(prefix.size());
    const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (digits == 0 || digits > 9) return 0;
    const std::string suffix = rest.substr(digits);
    const bool random_suffix = suffix.size() == 7 && suffix[0] == '-' &&
                               std::all_of(suffix.begin() + 1, suffix.end(),
                                           [](unsigned char c) { return std::isalnum(c) != 0; });
    if (!suffix.empty() && !random_suffix) return 0;
    return static_cast<pid_t>(std::stol(rest.substr(0, digits)));
}

// A fit file, or the temporary ".NAME.<12 letters and digits>.tmp" that
// replace_file writes it through.
bool fit_file_or_its_temporary(const std::string& name) {
    constexpr std::size_t tag = 12;
    if (!name.starts_with(".") || !name.ends_with(".tmp") || name.size() < 1 + 1 + tag + 4) return made_by_fit(name);
    const std::string inner = name.substr(1, name.size() - 1 - 4);  // "NAME.<tag>"
    const std::size_t dot = inner.size() - tag - 1;
    return inner[dot] == '.' && made_by_fit(inner.substr(0, dot)) &&
           std::all_of(inner.begin() + static_cast<std::ptrdiff_t>(dot) + 1, inner.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Whether a folder holds nothing but what a fit puts into its temporary
// folder (fit files, the temporaries they are written through, the lock's
// mark), and whether the mark is there.
bool holds_only_fit_files(const fs::path& folder, bool& marked) {
    marked = false;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::error_code ignored;
        if (entry->symlink_status(ignored).type() != fs::file_type::regular) return false;
        if (name == lock_mark) {
            marked = true;
            continue;
        }
        if (!fit_file_or_its_temporary(name)) return false;
    }
    return !error;
}

bool lock_is_free(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

bool runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

bool is_stale(const fs::path& folder, pid_t pid) {
    bool marked = false;
    if (!holds_only_fit_files(folder, marked)) return false;
    return marked ? lock_is_free(folder) : !runs(pid);
}

// A new folder for this fit's files: mode as the umask gives (mkdtemp makes
// it private), locked for as long as the fit lives, then marked so.
int make_locked_folder(std::string& path) {
    if (!::mkdtemp(path.data())) fail_in(path, std::string("cannot make the folder: ") + std::strerror(errno));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int mark = -1;
    if (fd >= 0 && ::fchmod(fd, 0777 & ~mask) == 0 && ::flock(fd, LOCK_EX) == 0)
        mark = ::open((path + "/" + lock_mark).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (mark >= 0) {
        ::close(mark);
        return fd;
    }
    const int error = errno;
    if (fd >= 0) ::close(fd);
    std::error_code ignored;
    fs::remove_all(path, ignored);
    fail_in(path, std::string("cannot lock the folder: ") + std::strerror(error));
}

}  // namespace

void remove_stale_fit_folders(const std::string& out) {
    const fs::path absolute = absolute_folder(out);
    const std::string prefix = temporary_prefix(absolute);
    std::vector<fs::path> stale;
    std::error_code error;
    for (fs::directory_iterator entry(absolute.parent_path(), error), end; !error && entry != end;
         entry.increment(error)) {
        const pid_t pid = pid_in(entry->path().filename().string(), prefix);
        std::error_code ignored;
        if (pid > 0 && entry->symlink_status(ignored).type() == fs::file_type::directory && is_stale(entry->path(), pid))
            stale.push_back(entry->path());
    }
    for (const auto& folder : stale) fs::remove_all(folder, error);
}

FitFolder::FitFolder(std::string out, bool force) : out_(std::move(out)) {
    check_out_folder(out_, force);
    remove_stale_fit_folders(out_);
    // From here a signal removes the folder and ends the process; the fit
    // waits on the mutex, which stays taken, so it writes nothing meanwhile.
    signals_ = std::make_unique<SignalCleanup>([this] {
        mutex_.lock();
        if (committed_) return;
        std::error_code ignored;
        if (!temporary_.empty()) fs::remove_all(temporary_, ignored);
        // Over the progress line, if there is one.
        std::fprintf(stderr, "%spelmora-committee fit: stopped by a signal; nothing written to %s\n",
                     ::isatty(STDERR_FILENO) == 1 ? "\r\033[K" : "", out_.c_str());
    });
    const fs::path absolute = absolute_folder(out_);
    std::string path = (absolute.parent_path() / (temporary_prefix(absolute) + std::to_string(::getpid()) + "-XXXXXX")).string();
    const std::lock_guard guard(mutex_);
    lock_ = make_locked_folder(path);
    temporary_ = path;
}

FitFolder::~FitFolder() {
    remove_unless_committed();
    signals_.reset();
    if (lock_ >= 0) ::close(lock_);
}

void FitFolder::remove_unless_committed() {
    const std::lock_guard guard(mutex_);
    std::error_code ignored;
    if (!committed_ && !temporary_.empty()) fs::remove_all(temporary_, ignored);
}

void FitFolder::write(const std::string& name, const std::string& text) {
    const std::lock_guard guard(mutex_);
    replace_file(temporary_ + "/" + name, text);
    written_.push_back(name);
}

void FitFolder::commit() {
    const std::lock_guard guard(mutex_);
    fs::remove(temporary_ + "/" + lock_mark);
    std::error_code error;
    if (!fs::exists(out_, error)) {
        fs::rename(temporary_, out_);
        committed_ = true;
        return;
    }
    // Fit files of an earlier fit that this one does not write (more members then).
    for (const auto& entry : fs::directory_iterator(out_)) {
        const std::string name = entry.path().filename().string();
        if (made_by_fit(name) && std::find(written_.begin(), written_.end(), name) == written_.end())
            fs::remove(entry.path());
    }
    for (const auto& name : written_) fs::rename(temporary_ + "/" + name, out_ + "/" + name);
    fs::remove(temporary_);
    committed_ = true;
}

}  // namespace pelmora::tools
