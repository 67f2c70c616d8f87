#include "base/interruption.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace pelmora {
namespace {

volatile sig_atomic_t received_stop = 0;

void record_stop(int signal_number) { received_stop = signal_number; }

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// True once the child has ended and has been waited for.
bool reaped(pid_t child) {
    int status = 0;
    pid_t got = 0;
    do {
        got = ::waitpid(child, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    return got == child || (got < 0 && errno == ECHILD);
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
}

int stop_signal() { return received_stop; }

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

void end_process_group(pid_t leader, std::chrono::milliseconds grace) {
    ::kill(-leader, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!reaped(leader)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-leader, SIGKILL);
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

}  // namespace pelmora
