#pragma once

#include <chrono>

namespace pelmora {

// Notices from the kernel (inotify) that a file kept open was written,
// truncated, had its mode, owner, times or links changed, or was renamed,
// whatever name it was reached by. One read per pass then tells that none
// of them changed, where a look at each would cost a system call apiece.
// Some changes give no notice: a write through a shared mapping, a change
// made on another host of a network file system. So a pass is quiet only
// within a second of the last look at every file, and such a change is
// seen within that second (a network file system's cached stamps lag by as
// much themselves).
class ChangeNotices {
public:
    ChangeNotices() = default;
    ~ChangeNotices();
    ChangeNotices(const ChangeNotices&) = delete;
    ChangeNotices& operator=(const ChangeNotices&) = delete;

    // Forgets every file: a new set is watched from here on.
    void restart();
    // Watches the file open on descriptor; false when it cannot be watched.
    bool watch(int descriptor);
    // Reads every notice that came. True when there was none and the last
    // look at every file (looked_at_all) began less than a second ago.
    bool quiet();
    // Every watched file was looked at by other means since the last quiet().
    void looked_at_all() { last_look_ = drained_at_; }

private:
    bool drain();

    int descriptor_ = -1;
    std::chrono::steady_clock::time_point drained_at_{}, last_look_{};
};

}  // namespace pelmora
