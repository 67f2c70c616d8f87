#include "base/interruption.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <cerrno>
#include <thread>
#include <vector>

namespace pelmora {
namespace {

volatile sig_atomic_t received_stop = 0;
bool handlers_installed = false;

// The handler also writes a byte into this pipe, so that a poll that watches
// its read end wakes for a stop that came at any moment before or during the
// sleep, with no change of the signal mask. -1 while there is none.
volatile sig_atomic_t stop_pipe_read = -1;
volatile sig_atomic_t stop_pipe_write = -1;
pid_t stop_pipe_owner = 0;  // a forked child makes a pipe of its own

// A child that wait_disposable waits for: the handler kills its group.
volatile sig_atomic_t disposable_child = 0;
// The descriptor of a blocking read or wait (a listing's pipe, a
// predictor's process descriptor): the handler makes it non-blocking, so
// that a call that starts after the handler has run returns at once instead
// of sleeping. -1 while there is none.
volatile sig_atomic_t interruptible_fd = -1;

void record_stop(int signal_number) {
    const int saved = errno;
    received_stop = signal_number;
    const pid_t disposable = disposable_child;
    if (disposable > 0 && ::kill(-disposable, SIGKILL) != 0) ::kill(disposable, SIGKILL);
    const int interruptible = interruptible_fd;
    if (interruptible >= 0) ::fcntl(interruptible, F_SETFL, O_NONBLOCK);
    if (stop_pipe_write >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(stop_pipe_write, &byte, 1);
    }
    errno = saved;
}

void open_stop_pipe() {
    if (stop_pipe_owner == ::getpid()) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;  // polls then block the signals instead
    stop_pipe_read = ends[0];
    stop_pipe_write = ends[1];
    stop_pipe_owner = ::getpid();
}

// A byte with no stop recorded came from a forked child's handler: dropped.
void drain_stop_pipe() {
    char bytes[64];
    while (::read(stop_pipe_read, bytes, sizeof bytes) > 0) {
    }
}

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_signal_set() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal_number : stop_signals) ::sigaddset(&set, signal_number);
    return set;
}

// ppoll on fds[0..count), and on the stop pipe in fds[count] when there is
// one: false for a stop, else ready is ppoll's result for fds alone (-1 with
// errno set, EINTR included). Without the pipe the stop signals are blocked
// while the flag is tested and ppoll unblocks them only for its sleep, which
// ends it just as well for a signal that comes just before.
bool poll_or_stop(pollfd* fds, std::size_t count, const timespec* timeout, int& ready) {
    if (stop_pipe_read >= 0) {
        fds[count] = {stop_pipe_read, POLLIN, 0};
        if (received_stop != 0) return false;
        ready = ::ppoll(fds, count + 1, timeout, nullptr);
        if (received_stop != 0) return false;
        if (ready > 0 && fds[count].revents != 0) {
            drain_stop_pipe();
            --ready;
        }
        return true;
    }
    const sigset_t stops = stop_signal_set();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    if (received_stop == 0) ready = ::ppoll(fds, count, timeout, &previous);
    const int saved = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return received_stop == 0;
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
    open_stop_pipe();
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

bool poll_unless_stopped(int fd, short events) {
    pollfd watched[2] = {{fd, events, 0}, {}};
    int ready = 0;
    while (poll_or_stop(watched, 1, nullptr, ready))
        if (ready > 0 || (ready < 0 && errno != EINTR)) return true;  // a fault shows in the next call
    return false;
}

int poll_unless_stopped(pollfd* fds, std::size_t count, std::optional<std::chrono::milliseconds> timeout) {
    timespec wait{};
    if (timeout) {
        const long long ms = std::max<long long>(timeout->count(), 0);
        wait = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    }
    std::vector<pollfd> watched(fds, fds + count);
    watched.emplace_back();
    int ready = 0;
    const bool stopped = !poll_or_stop(watched.data(), count, timeout ? &wait : nullptr, ready);
    for (std::size_t i = 0; i < count; ++i) fds[i].revents = watched[i].revents;
    return stopped ? -1 : std::max(ready, 0);
}

namespace {

int open_process_descriptor(pid_t pid, unsigned flags) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}

// True where a wait through a non-blocking process descriptor returns at
// once (Linux 5.10 on; the same kernels take the flag when one is opened).
bool process_descriptors_can_be_non_blocking() {
    static const bool can = [] {
        const int probe = open_process_descriptor(::getpid(), O_NONBLOCK);
        if (probe < 0) return false;
        ::close(probe);
        return true;
    }();
    return can;
}

// What waitpid would have given as the status of the end that waitid reports.
int wait_status_of(const siginfo_t& end) {
    if (end.si_code == CLD_EXITED) return W_EXITCODE(end.si_status, 0);
    return W_EXITCODE(0, end.si_status) | (end.si_code == CLD_DUMPED ? WCOREFLAG : 0);
}

// A blocking waitid on the child's process descriptor, which reaps it: a
// stop signal during the wait ends it with EINTR, and one that comes between
// the test of the flag and the wait has made the descriptor non-blocking
// (EAGAIN). The same one system call as a plain wait, where a poll of the
// descriptor would add one.
bool wait_through(int process, int& status) {
    interruptible_fd = process;
    bool ended = true;
    for (;;) {
        if (received_stop != 0) {
            ended = false;
            break;
        }
        siginfo_t end{};
        if (::waitid(P_PIDFD, static_cast<id_t>(process), &end, WEXITED) == 0) {
            status = wait_status_of(end);
            break;
        }
        if (errno == EAGAIN && received_stop == 0 && !poll_unless_stopped(process, POLLIN)) {
            ended = false;  // non-blocking already: wait in a poll instead
            break;
        }
        if (errno != EINTR && errno != EAGAIN) break;  // a fault ends it as it ends a plain wait
    }
    interruptible_fd = -1;
    return ended;
}

}  // namespace

// A process descriptor becomes readable when the child ends: polled together
// with the stop pipe where a wait through it cannot be made non-blocking.
// Without one (a kernel before 5.3) the wait is a plain blocking one.
bool wait_unless_stopped(pid_t child, int* status) {
    int ignored = 0;
    int& into = status ? *status : ignored;
    const int process = open_process_descriptor(child, 0);
    if (process < 0) return blocking_wait_unless_stopped(child, into);
    const bool ended = process_descriptors_can_be_non_blocking()
                           ? wait_through(process, into)
                           : poll_unless_stopped(process, POLLIN) && blocking_wait_unless_stopped(child, into);
    ::close(process);
    return ended;
}

// Plain blocking reads, which cost no poll: a stop signal during a read ends
// it with EINTR (the handlers have no SA_RESTART, and this program has one
// thread, which the signal interrupts), and one that comes between the test
// of the flag and the read has killed the child's group and made the pipe
// non-blocking, so the read returns at once. Published, like the child, only
// while the descriptor is open.
bool read_disposable_output(pid_t child, int fd, std::string& output) {
    disposable_child = child;
    interruptible_fd = fd;
    bool ended = true;
    char buffer[4096];
    while (ended) {
        if (received_stop != 0) {
            ended = false;
            break;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            output.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0)
            break;
        else if (errno == EAGAIN)
            ended = poll_unless_stopped(fd, POLLIN);  // a pipe that was non-blocking already
        else if (errno != EINTR)
            break;  // a fault: the output so far
    }
    interruptible_fd = -1;
    disposable_child = 0;
    return ended && received_stop == 0;  // the end may come from the killed group
}

// The child is published before the flag is tested: a stop signal after the
// test kills it, which ends the wait. It is withdrawn before the reaping, while
// its pid still belongs to the ended child.
bool wait_disposable(pid_t child, int* status) {
    disposable_child = child;
    bool ended = received_stop == 0;
    siginfo_t info{};
    while (ended && ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0)
        ended = errno == EINTR && received_stop == 0;
    disposable_child = 0;
    if (!ended) return false;
    int ignored = 0;
    while (::waitpid(child, status ? status : &ignored, 0) < 0 && errno == EINTR) {
    }
    return true;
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
