#include "common/signal_cleanup.hpp"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <utility>

namespace pelmora::tools {

namespace {

// A signal the process ignores (SIGHUP under nohup) stays ignored.
bool ignored(int number) {
    struct sigaction action {};
    return sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

SignalCleanup::SignalCleanup(std::function<void()> cleanup) : cleanup_(std::move(cleanup)) {
    sigemptyset(&signals_);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        if (!ignored(number)) sigaddset(&signals_, number);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    watcher_ = std::thread([this] { watch(); });
}

// The watcher looks for the end every tenth of a second; a signal that comes
// after its last look stays pending and acts once the mask is restored.
SignalCleanup::~SignalCleanup() {
    stopping_ = true;
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void SignalCleanup::watch() {
    const timespec tenth{0, 100'000'000};
    while (!stopping_) {
        const int number = sigtimedwait(&signals_, nullptr, &tenth);
        if (number < 0) continue;  // EAGAIN after the tenth, or EINTR
        cleanup_();
        // Die of the signal: its default action, unblocked in this thread.
        signal(number, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, number);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(number);
    }
}

}  // namespace pelmora::tools
