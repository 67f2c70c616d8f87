#pragma once

#include <sys/types.h>

#include <chrono>

namespace pelmora {

// SIGINT, SIGTERM and SIGHUP ask a run to stop. The handler only records the
// signal; the run stops at its next safe point, ends its children, leaves its
// files whole and then ends as killed by that signal. A signal that was
// ignored when the program started stays ignored.
void install_stop_handlers();

// The stop signal received so far, or 0.
int stop_signal();

// Ends the process as killed by the recorded stop signal.
[[noreturn]] void die_of_stop_signal();

// How long a predictor gets between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds termination_grace{500};

// Ends a child that leads a process group of its own, and that whole group:
// SIGTERM, then SIGKILL once the grace has passed, and waits for the child.
void end_process_group(pid_t leader, std::chrono::milliseconds grace = termination_grace);

}  // namespace pelmora
