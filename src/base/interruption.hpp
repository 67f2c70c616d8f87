#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

namespace pelmora {

// SIGINT, SIGTERM and SIGHUP ask a run to stop. The handler only records the
// signal; the run stops at its next safe point, ends its children, leaves its
// files whole and then ends as killed by that signal. A signal that was
// ignored when the program started stays ignored. The handlers are installed
// without SA_RESTART, so a blocking system call returns EINTR.
void install_stop_handlers();

// True once install_stop_handlers has run: the program then ends its
// children itself, and they run in process groups of their own.
bool stop_handlers_installed();

// True once the child has ended and has been waited for (without blocking).
bool reaped(pid_t child);

// The stop signal received so far, or 0.
int stop_signal();

// Ends the process as killed by the recorded stop signal.
[[noreturn]] void die_of_stop_signal();

// Thrown at a safe point once a stop signal has been recorded; the program's
// main catches it, writes out its console and dies of the signal.
class StopRequested : public std::exception {
public:
    const char* what() const noexcept override { return "stopped by a signal"; }
};

// Throws StopRequested when a stop signal has been recorded.
void stop_if_requested();

// Sleeps until fd has one of the poll events or a stop signal is recorded;
// false for the stop. A signal that comes just before the sleep still ends it.
bool poll_unless_stopped(int fd, short events);

// Sleeps until one of fds has one of its events, the timeout (none: no
// limit) has passed or a stop signal is recorded, the same way: -1 for the
// stop, else ppoll's count (0: nothing ready yet).
int poll_unless_stopped(pollfd* fds, std::size_t count, std::optional<std::chrono::milliseconds> timeout);

// Waits for the child and reaps it, false (the child still running) when a
// stop signal is recorded first. status, when given, receives its wait status.
// The wait is a blocking one, which the stop signal ends by interrupting it:
// the signal has to reach the waiting thread, as it does in this system's
// programs, which have one.
bool wait_unless_stopped(pid_t child, int* status = nullptr);

// The same for a child that is of no use once a stop signal is recorded,
// such as a listing, and that leads a process group of its own: a stop signal
// during the wait kills that group at once (SIGKILL), which ends the wait
// without a process descriptor. False, the child perhaps still running, when
// a stop signal was recorded first.
bool wait_disposable(pid_t child, int* status = nullptr);

// Reads what such a disposable child writes into the pipe fd (the read end,
// of which this program holds no write end) until the pipe's end, appending
// to output. A stop signal kills the child's group at once and ends the
// read, by interrupting it as well where it reaches the reading thread:
// false, with output incomplete, when a stop signal was recorded. A read
// fault ends it as the end would.
bool read_disposable_output(pid_t child, int fd, std::string& output);

// How long a predictor gets between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds termination_grace{500};

// Ends a child that leads a process group of its own, and that whole group:
// SIGTERM, then SIGKILL once the grace has passed, and waits for the child.
void end_process_group(pid_t leader, std::chrono::milliseconds grace = termination_grace);

// A stdio stream on the descriptor whose writes go on after EINTR, so that a
// stop signal arriving while the console is slow loses none of the buffered
// text. Line-buffered on a terminal, fully buffered otherwise, as stdout is.
std::FILE* open_console_stream(int fd);

}  // namespace pelmora
