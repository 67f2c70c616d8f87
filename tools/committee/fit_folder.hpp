#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/signal_cleanup.hpp"

namespace pelmora::tools {

// The names a fit writes: the committee, its table and its reports.
bool made_by_fit(const std::string& name);

// A fresh hidden folder ".NAME.fit-PID-XXXXXX" beside the output folder NAME
// that the files go into; on commit they replace the output folder's fit
// files at once, and a folder never committed is removed, also when SIGINT,
// SIGTERM or SIGHUP end the fit. The output folder must hold nothing but fit
// files unless `force` is given (then other files stay as they are).
// The folder is locked (flock) while its fit lives, so a later fit removes
// the folders of fits that were killed (see remove_stale_fit_folders).
class FitFolder {
public:
    FitFolder(std::string out, bool force);
    ~FitFolder();
    FitFolder(const FitFolder&) = delete;
    FitFolder& operator=(const FitFolder&) = delete;

    const std::string& path() const { return temporary_; }
    void write(const std::string& name, const std::string& text);
    void commit();

private:
    void remove_unless_committed();

    std::string out_;
    std::string temporary_;
    int lock_ = -1;  // the temporary folder, open and locked
    std::vector<std::string> written_;
    bool committed_ = false;
    std::mutex mutex_;  // between the fit and the signal watcher
    std::unique_ptr<SignalCleanup> signals_;
};

// Removes the temporary folders beside `out` that fits into it left when
// they were killed, and nothing else: a folder named as FitFolder names
// them, holding nothing but fit files, whose lock no live fit holds (or, in
// a folder without the lock's mark, whose PID no longer runs).
void remove_stale_fit_folders(const std::string& out);

}  // namespace pelmora::tools
