#include "base/interruption.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace pelmora {
namespace {

volatile sig_atomic_t received_stop = 0;
bool handlers_installed = false;

void record_stop(int signal_number) { received_stop = signal_number; }

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_signal_set() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal_number : stop_signals) ::sigaddset(&set, signal_number);
    return set;
}

// The signal to the child's process group, or to the child alone when it
// leads no group of its own.
void signal_group(pid_t leader, int signal_number) {
    if (::kill(-leader, signal_number) != 0 && errno == ESRCH) ::kill(leader, signal_number);
}

// A blocking wait; EINTR from a stop signal ends it early.
bool blocking_wait_unless_stopped(pid_t child, int& status) {
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return true;
        if (received_stop != 0) return false;
    }
    return true;
}

// The console's writes: all of the data, through any EINTR.
ssize_t write_whole(void* cookie, const char* data, std::size_t size) {
    const int fd = *static_cast<int*>(cookie);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
    }
    return static_cast<ssize_t>(done);
}

int close_console(void* cookie) {
    delete static_cast<int*>(cookie);
    return 0;
}

}  // namespace

void install_stop_handlers() {
    for (const int signal_number : stop_signals) {
        struct sigaction previous {};
        ::sigaction(signal_number, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = record_stop;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
    }
    handlers_installed = true;
}

bool stop_handlers_installed() { return handlers_installed; }

bool reaped(pid_t child) {
    int status = 0;
    pid_t got = 0;
    do {
        got = ::waitpid(child, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    return got == child || (got < 0 && errno == ECHILD);
}

int stop_signal() { return received_stop; }

void stop_if_requested() {
    if (received_stop != 0) throw StopRequested();
}

void die_of_stop_signal() {
    const int signal_number = received_stop != 0 ? received_stop : SIGTERM;
    ::signal(signal_number, SIG_DFL);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

// The stop signals are blocked while the flag is tested, and ppoll unblocks
// them only for its sleep: a signal between the test and the sleep is
// delivered inside ppoll and ends it.
bool poll_unless_stopped(int fd, short events) {
    const sigset_t stops = stop_signal_set();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    bool ready = false;
    while (received_stop == 0 && !ready) {
        pollfd watched{fd, events, 0};
        const int n = ::ppoll(&watched, 1, nullptr, &previous);
        ready = n > 0 || (n < 0 && errno != EINTR);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ready;
}

int poll_unless_stopped(pollfd* fds, std::size_t count, std::optional<std::chrono::milliseconds> timeout) {
    const sigset_t stops = stop_signal_set();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    int ready = -1;
    if (received_stop == 0) {
        timespec wait{};
        if (timeout) {
            const long long ms = std::max<long long>(timeout->count(), 0);
            wait = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        }
        ready = ::ppoll(fds, count, timeout ? &wait : nullptr, &previous);
        if (ready < 0) ready = received_stop != 0 ? -1 : 0;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ready;
}

// A process descriptor becomes readable when the child ends. Without one (a
// kernel before 5.3) the wait is a plain blocking one.
bool wait_unless_stopped(pid_t child, int* status) {
    int ignored = 0;
    int& into = status ? *status : ignored;
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (process < 0) return blocking_wait_unless_stopped(child, into);
    const bool ended = poll_unless_stopped(process, POLLIN);
    ::close(process);
    return ended && blocking_wait_unless_stopped(child, into);
}

void end_process_group(pid_t leader, std::chrono::milliseconds grace) {
    signal_group(leader, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!reaped(leader)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            signal_group(leader, SIGKILL);
            int status = 0;
            while (::waitpid(leader, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Whatever the leader left in its group goes too.
    ::kill(-leader, SIGKILL);
}

std::FILE* open_console_stream(int fd) {
    cookie_io_functions_t functions{};
    functions.write = write_whole;
    functions.close = close_console;
    int* cookie = new int(fd);
    std::FILE* stream = ::fopencookie(cookie, "w", functions);
    if (!stream) {
        delete cookie;
        return nullptr;
    }
    if (::isatty(fd)) std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
    return stream;
}

}  // namespace pelmora
