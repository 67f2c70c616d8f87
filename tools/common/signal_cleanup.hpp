#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace pelmora::tools {

// While it lives, SIGINT, SIGTERM and SIGHUP (those not ignored) are taken by a thread of its own
// (threads started meanwhile inherit the blocked signals): it runs `cleanup`,
// then ends the process by that signal, as the signal would have without it.
// Construct it before starting other threads.
class SignalCleanup {
public:
    explicit SignalCleanup(std::function<void()> cleanup);
    ~SignalCleanup();
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

private:
    void watch();

    std::function<void()> cleanup_;
    sigset_t signals_{};
    sigset_t previous_{};
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};

}  // namespace pelmora::tools
