/*
 * Prepares the folder of one run, starts the search program in it and keeps a history of how its
 * attempts ended. lay_out_run comes first; the Attempt constructor then takes the run's lock,
 * reads the history to choose between resuming and starting afresh, and builds the command. start
 * and record follow in that order, under the same lock. The attempts file ties them together:
 * record appends the lines that read_history reads the next time. run_attempt goes through the
 * whole sequence for one run.
 */
#include "campaign/run_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "campaign/campaign_error.hpp"
#include "campaign/settings.hpp"
#include "base/interruption.hpp"
#include "campaign/manifest.hpp"
#include "fast/worker_folders.hpp"
#include "problem/text_file.hpp"

namespace pelmora::campaign {
namespace {

namespace fs = std::filesystem;

// A steady clock, so a change of the system time during a run can't distort its length; only
// differences between two readings mean anything.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A symbolic link at link that points to target, whatever stood there before.
void link_to(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(link)) && fs::read_symlink(link, ec) == target) return;
    // The result of the removal isn't checked by itself: if something still stands there, creating
    // the link fails and that error is thrown.
    fs::remove(link, ec);
    fs::create_symlink(target, link, ec);
    if (ec) throw CampaignError("can't link " + link.string() + ": " + ec.message());
}

// The outputs of earlier attempts, so that a fresh start leaves nothing of
// them (temp_output is appended to, never replaced, by the search).
void remove_outputs(const RunFolder& f) {
    // The attempts file goes too, so the history and its summed time start again from nothing. The
    // lock file is not in the list: with it removed, another process could create and lock a new
    // file of the same name while this one still holds the old.
    for (const fs::path& path :
         {f.checkpoint(), f.record(), f.candidates(), f.log(), f.out(), f.err(), f.attempts(), f.result_file(), f.score_file(),
          f.work() / "temp_output", f.work() / "norm_test.in", f.work() / "_out"}) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

// A pelmora-run left by a campaign process that was killed stops by itself
// (it ends with its parent), but may still be writing its checkpoint: it is
// given a few seconds before the run is taken to be running elsewhere.
bool work_folder_free(const fs::path& work) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // The lock object is a temporary that lasts only for this test. The test comes before the
        // deadline check, so it is made at least once, then about every 50 ms for ten seconds.
        if (WorkingFolderLock(work.string()).refusal().empty()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string fixed_seconds(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
    return buffer;
}

}  // namespace

RunFolder run_folder(const fs::path& campaign, const PlannedRun& run) {
    return {campaign / "runs" / run_name(run)};
}

void lay_out_run(const RunFolder& folder, const CommitteeFolder& committee, const PlannedRun& run) {
    std::error_code ec;
    fs::create_directories(folder.work(), ec);
    fs::create_directories(folder.result_file().parent_path(), ec);
    if (ec) throw CampaignError("can't make " + folder.root.string() + ": " + ec.message());
    for (const std::string& name : committee.files) {
        // To the file itself, never to a link: a committee given as a run's
        // own work/ folder would otherwise link its files to themselves.
        const fs::path file = committee.folder / name;
        // When the path can't be resolved, for example because the file is missing, the link
        // points to the path as given.
        const fs::path real = fs::canonical(file, ec);
        link_to(ec ? file : real, folder.work() / name);
    }
    const std::string nn_input = run.target.value + " " + run.target.accuracy + "\n";
    const fs::path nn_input_path = folder.work() / "nn-input";
    // An unchanged file is not written again, so laying out the same run repeatedly leaves it
    // alone. Target 955:0.01 gives the line "955 0.01".
    if (read_text_file(nn_input_path.c_str()) != nn_input) replace_file(nn_input_path, nn_input);
}

// The last readable line decides the state and code, while the seconds of all readable lines add
// up: "signal 15 100.0" followed by "exit 0 20.5" gives finished, code 0 and 120.5 seconds.
// Without an attempts file the run counts as not started.
RunHistory read_history(const RunFolder& folder) {
    RunHistory history;
    std::ifstream lines(folder.attempts());
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind;
        int code = 0;
        double seconds = 0.0;
        // A line cut short, such as "exit 0" without its seconds, is skipped and changes neither
        // the state nor the sum.
        if (!(fields >> kind >> code >> seconds)) continue;
        history.code = code;
        history.seconds += seconds;
        if (kind == "signal")
            history.state = RunHistory::State::killed;
        else
            history.state = code == 0 ? RunHistory::State::finished : RunHistory::State::failed;
    }
    return history;
}

Attempt::Attempt(const RunFolder& folder, const PlannedRun& run, const RunSettings& settings) : folder_(folder) {
    // Close-on-exec keeps the started program from inheriting the descriptor; with a copy of it,
    // the program would keep the lock held after this process has ended.
    lock_ = ::open((folder.root / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_ < 0) throw CampaignError("can't open the lock of " + folder.root.string());
    // Two separate conditions: the run's own lock shows that no other Attempt has it, and the work
    // folder test catches a search that outlived the process that started it. If either fails,
    // lock_ goes back to -1 and the command stays unbuilt, so callers must check locked() before
    // start().
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0 || !work_folder_free(folder.work())) {
        ::close(lock_);
        lock_ = -1;
        return;
    }
    const RunHistory history = read_history(folder);
    // A checkpoint without any recorded attempt also resumes: the campaign process may have been
    // killed before it could write the line. After a failed attempt the checkpoint is not used,
    // and the run begins again.
    resume_ = history.state != RunHistory::State::failed && fs::exists(folder.checkpoint());
    if (!resume_) remove_outputs(folder);
    // Must come after resume_ is set, since child_spec picks the output streams and options by it.
    spec_ = child_spec(run, settings);
}

// Closing the descriptor releases the lock, so the object has to live until record has been
// called.
Attempt::~Attempt() {
    if (lock_ >= 0) ::close(lock_);
}

// The program runs in work/, so "../" in its options leads to the run's root, where RunFolder
// looks for the same files.
ChildLaunch Attempt::child_spec(const PlannedRun& run, const RunSettings& settings) const {
    ChildLaunch launch;
    launch.folder = folder_.work();
    launch.out = resume_ ? ChildStream::append(folder_.out()) : ChildStream::file(folder_.out());
    launch.err = resume_ ? ChildStream::append(folder_.err()) : ChildStream::file(folder_.err());
    launch.own_group = true;
    launch.end_with_parent = true;
    launch.argv = {settings.program.string()};
    if (resume_) {
        // Every other option comes from the checkpoint.
        launch.argv.insert(launch.argv.end(), {"--resume", "../checkpoint"});
        return launch;
    }
    launch.argv.insert(launch.argv.end(), {"--seed", std::to_string(run.seed), "--jobs", std::to_string(settings.cpus),
                                       "--checkpoint", "../checkpoint", "--record", "../record.csv",
                                       "--candidates", "../candidates.csv", "--log", "../console.log.zst"});
    if (!settings.cache_file.empty()) launch.argv.insert(launch.argv.end(), {"--cache-file", settings.cache_file});
    if (settings.short_run) launch.argv.emplace_back("--short");
    // The evaluation's name becomes the option: "batch" gives --batch, while "files" adds nothing.
    if (settings.evaluation != "files") launch.argv.push_back("--" + settings.evaluation);
    for (const std::string& link : settings.links) launch.argv.insert(launch.argv.end(), {"--link", link});
    if (settings.patience > 0) launch.argv.insert(launch.argv.end(), {"--patience", std::to_string(settings.patience)});
    if (settings.timeout > 0) launch.argv.insert(launch.argv.end(), {"--timeout", seconds_text(settings.timeout)});
    return launch;
}

pid_t Attempt::start() {
    // Set before the launch, because record measures from here even when the launch fails.
    started_ = now_seconds();
    try {
        pid_ = start_child(spec_);
    } catch (const CampaignError& e) {
        // Recorded like a run that failed at once, so collect shows why.
        std::ofstream(folder_.err(), std::ios::app) << "pelmora-campaign: " << e.what() << '\n';
        // 127 is the shell's status for a command not found. It makes the history say failed, so
        // the next attempt starts afresh. The line is already written here, and a caller that gets
        // -1 must not wait or record again.
        record({127, 0});
        pid_ = -1;
    }
    return pid_;
}

// A signal takes precedence over the exit status: an end by signal 9 after 12.3456 seconds is
// written as "signal 9 12.346".
void Attempt::record(const ChildEnd& end) {
    const std::string kind = end.signal != 0 ? "signal" : "exit";
    const int code = end.signal != 0 ? end.signal : end.exit_status;
    std::ofstream out(folder_.attempts(), std::ios::app);
    out << kind << ' ' << code << ' ' << fixed_seconds(now_seconds() - started_) << '\n';
    if (!out.flush()) throw CampaignError("can't write " + folder_.attempts().string());
}

namespace {

// Waits for the run; a stop signal received meanwhile (the handlers make
// waitpid return EINTR) is passed on to it once.
ChildEnd wait_passing_on_stops(pid_t pid) {
    bool passed_on = false;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, 0);
        if (got == pid) return end_of(status);
        if (errno != EINTR) {
            ChildEnd failed;
            failed.wait_error = errno;
            return failed;
        }
        // After passing the signal on, the loop goes back to waiting, so the run's real end is
        // still collected. An interruption without a stop signal just repeats the wait.
        if (stop_signal() != 0 && !passed_on) {
            ::kill(pid, SIGTERM);
            passed_on = true;
        }
    }
}

}  // namespace

int run_attempt(const RunFolder& folder, const PlannedRun& run, const RunSettings& settings) {
    Attempt attempt(folder, run, settings);
    if (!attempt.locked()) {
        std::fprintf(stderr, "pelmora-campaign: %s is running elsewhere; left alone\n", folder.root.c_str());
        return 0;
    }
    const pid_t pid = attempt.start();
    if (pid < 0) return 127;
    const ChildEnd end = stop_handlers_installed() ? wait_passing_on_stops(pid) : wait_child(pid);
    attempt.record(end);
    // Follows the shell's convention for an end by signal: SIGTERM, number 15, gives 143.
    return end.signal != 0 ? 128 + end.signal : end.exit_status;
}

}  // namespace pelmora::campaign
