/*
 * Runs a pass's jobs as child processes, one per worker folder, and turns each finished run into
 * an outcome. begin_pass must come before run, as it stores the committee and links its weight
 * files into the folders. run hands idle workers to start in job order, sleeps in wait_for_any,
 * then lets collect read what each ended run left in its folder. A worker is either in idle_ or
 * held by an entry of running_, so whatever takes it out of one puts it into the other. The
 * earliest failure in job order limits both what is started and what is left going.
 */
#include "fast/process_pool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "base/child.hpp"
#include "base/interruption.hpp"
#include "predictor/encoding.hpp"
#include "predictor/external_committee.hpp"
#include "problem/text_file.hpp"

namespace pelmora {
namespace {

// How often a wait looks at the stop signal when none interrupts it.
constexpr std::chrono::milliseconds stop_check{100};

// The predictor inside folder, standard output on /dev/null, standard error
// into error_file (when there is one), leading a new process group; returns
// 0 or the errno value.
int spawn_in(const std::string& program, const std::string& folder, std::vector<std::string> argv, int error_file,
             pid_t& pid) {
    ChildLaunch launch;
    launch.argv = std::move(argv);
    launch.program = program;
    launch.folder = folder;
    launch.out = ChildStream::null();
    if (error_file >= 0) launch.err = ChildStream::descriptor(error_file);
    // The group's id is then the child's pid, so run and end can signal the predictor and its
    // children together.
    launch.own_group = true;
    return start_child(launch, pid);
}

// The last few lines of a predictor's standard error, indented.
std::string last_lines(const std::string& text, std::size_t count = 5) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    // With 7 non-empty lines and a count of 5 the loop starts at index 2. With 3 lines it must
    // start at 0, because the unsigned difference would wrap round. Each line is cut at 300 bytes.
    std::string quoted;
    for (std::size_t k = lines.size() > count ? lines.size() - count : 0; k < lines.size(); ++k)
        quoted += "  " + lines[k].substr(0, 300) + "\n";
    return quoted;
}

// Why a member run left no _out, for standard error: the member, the worker
// folder, how the predictor ended, what it said, and what usually helps.
std::string no_answer_explanation(const std::string& weight_file, const std::string& folder, const ChildEnd& end,
                                  const std::string& error_output) {
    std::string text = "Can't read _out stage 1: " + weight_file + " left no _out in its worker folder " +
                       std::filesystem::absolute(folder).string() +
                       " (" + end.text() + ")\n";
    const std::string said = last_lines(error_output);
    text += said.empty() ? "the predictor wrote nothing on standard error\n"
                         : "the predictor's standard error ended with:\n" + said;
    text += "a worker folder holds links to spec1.t1 and the weight files with their .lu only: name every other "
            "file the predictor reads with --link NAME (for example --link values)\n";
    return text;
}

// Sets ran even for a job whose process could not be started, so after run only the jobs that were
// never reached have ran false.
MemberOutcome failed(std::optional<std::string> out, std::string message) {
    return {true, std::move(out), std::move(message), {}};
}

// A descriptor that becomes readable when the child ends, or -1.
int pidfd_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

// %g drops trailing zeros: 1500 ms reads "1.5" and 2000 ms reads "2".
std::string time_limit_message(const std::string& weight_file, std::chrono::milliseconds limit) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(limit.count()) / 1000.0);
    return "error: the predictor run for " + weight_file + " did not end within the time limit of " + seconds +
           " seconds (--timeout)\n";
}

ProcessPool::ProcessPool(unsigned jobs, std::vector<std::string> links,
                         std::optional<std::chrono::milliseconds> limit)
    : folders_(jobs, std::move(links)), limit_(limit), worker_input_(jobs) {
    // Filled from the highest number down, so that taking from the back hands out worker 0 first.
    for (unsigned k = jobs; k-- > 0;) idle_.push_back(k);
    // Beside each worker folder: a predictor that fails can say why there.
    for (unsigned k = 0; k < jobs; ++k)
        error_files_.push_back(::open((folders_.folder(k) + ".stderr").c_str(),
                                      O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
}

// The runs are ended here, before the members are destroyed, so that no predictor is still working
// in a folder when folders_ removes it.
ProcessPool::~ProcessPool() {
    end_all();
    for (const int fd : error_files_)
        if (fd >= 0) ::close(fd);
}

// Outcomes of the last pass name kept files by path, so their users must be done with them before
// this call. worker_input_ is left alone: a folder's norm_test.in stays valid across passes.
void ProcessPool::begin_pass(const PassCommittee& committee) {
    drop_kept_files();
    committee_ = committee;
    folders_.refresh(committee_.names);
}

bool ProcessPool::run(const std::vector<MemberJob>& jobs, std::vector<MemberOutcome>& outcomes) {
    outcomes.assign(jobs.size(), MemberOutcome{});
    std::size_t next = 0;
    // jobs.size() stands for no failure. Jobs start in order, so all those before a failed one are
    // already started or done: if job 2 fails while 1 and 3 run, 1 goes on, 3 is ended and 4 is
    // never started.
    std::size_t first_failure = jobs.size();
    for (;;) {
        while (next < first_failure && !idle_.empty()) {
            const unsigned worker = idle_.back();
            idle_.pop_back();
            if (!start(jobs, next, worker, outcomes)) {
                idle_.push_back(worker);
                // next is below first_failure here, so this can only lower it, and the increment
                // that follows ends the loop.
                first_failure = next;
            }
            ++next;
        }
        if (running_.empty()) return true;
        std::vector<std::size_t> done;
        if (!wait_for_any(done)) {
            end_all();
            return false;
        }
        // Highest index first: erasing entry 2 leaves entry 0 where it was, while the other order
        // would shift the later ones.
        std::sort(done.rbegin(), done.rend());
        for (const std::size_t index : done) {
            Running run = running_[index];
            running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(index));
            const MemberJob& job = jobs[run.job];
            // The zero wait tells apart the two ways into done. A child that has ended is
            // collected, even when it is found just past its deadline; one still going has used up
            // its limit.
            if (const auto ended = wait_child_within(run.pid, std::chrono::milliseconds(0))) {
                ::kill(-run.pid, SIGKILL);  // whatever the run left in its group
                ::close(run.pidfd);
                outcomes[run.job] = collect(run, job, *ended);
            } else {
                end(run);
                outcomes[run.job] = failed(std::nullopt, time_limit_message(committee_.names[job.member], *limit_));
            }
            // Given back only after collect has read the folder, since the next start there
            // deletes _out.
            idle_.push_back(run.worker);
            // Runs end in any order, so a failure of job 3 may come after one of job 5 and must
            // move the limit down.
            if (!outcomes[run.job].failure.empty()) first_failure = std::min(first_failure, run.job);
        }
        // Runs after the first failure can no longer matter.
        for (std::size_t k = running_.size(); k-- > 0;) {
            if (running_[k].job < first_failure) continue;
            end(running_[k]);
            outcomes[running_[k].job] = failed(std::nullopt, "(ended after an earlier failure)\n");
            idle_.push_back(running_[k].worker);
            running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
}

// On false the failure is already in outcomes[k] and nothing was added to running_; the caller
// still owns the worker and puts it back.
bool ProcessPool::start(const std::vector<MemberJob>& jobs, std::size_t k, unsigned worker,
                        std::vector<MemberOutcome>& outcomes) {
    const MemberJob& job = jobs[k];
    const std::string& folder = folders_.folder(worker);
    const std::string& name = committee_.names[job.member];
    if (worker_input_[worker] != *job.input) {
        // Forgotten before the write, so that a failed write, which may leave the file half
        // changed, is not taken for the old input; the next non-empty input is then written again.
        worker_input_[worker].clear();
        if (!rewrite_in_place((folder + "/norm_test.in").c_str(), *job.input)) {
            outcomes[k] = failed(std::nullopt, "Can't write norm_test.in\n");
            return false;
        }
        worker_input_[worker] = *job.input;
    }
    // A run that writes nothing must not hand on the previous run's answer.
    ::unlink((folder + "/_out").c_str());
    pid_t pid = -1;
    const int rc = spawn_in(committee_.predictor, folder, predictor_arguments(name, predictor_number(name)),
                            error_files_[worker], pid);
    if (rc != 0) {
        outcomes[k] = failed(std::nullopt, cannot_start_message(rc));
        return false;
    }
    outcomes[k].ran = true;
    // Without a limit the deadline stays at the largest time, which never passes and never
    // shortens a wait.
    Running run{pid, pidfd_of(pid), k, worker, std::chrono::steady_clock::time_point::max()};
    if (limit_) run.deadline = std::chrono::steady_clock::now() + *limit_;
    running_.push_back(run);
    return true;
}

// Whether the run answered depends on _out alone. How the process ended goes only into the
// explanation, so a predictor that exits with an error but leaves a readable _out still counts as
// having answered.
MemberOutcome ProcessPool::collect(const Running& run, const MemberJob& job, const ChildEnd& end) {
    const std::string& name = committee_.names[job.member];
    const std::string& folder = folders_.folder(run.worker);
    // Taken on every path, because it also empties the file for the worker's next run.
    const std::string error_output = take_error_output(run.worker);
    const std::string out_path = folder + "/_out";
    MemberOutcome outcome{true, read_text_file(out_path.c_str(), answer_prefix_bytes), {}, {}};
    if (!outcome.out) {
        MemberOutcome missing = failed(std::nullopt, "Can't read _out stage 1\n");
        missing.explanation = no_answer_explanation(name, folder, end, error_output);
        return missing;
    }
    // A predictor that answered keeps its say on standard error, as when it
    // writes there itself.
    if (!error_output.empty()) std::fputs(error_output.c_str(), stderr);
    // All of a longer "_out" stays as the predictor left it, for the
    // working directory should this be the answer left there.
    if (outcome.out->size() == answer_prefix_bytes) {
        // A file of exactly the prefix length looks the same as a longer one and is kept too. The
        // rename takes it out of reach of the unlink in the next start, and the job number keeps
        // apart the files one worker leaves during a pass.
        const std::string kept = out_path + ".whole-" + std::to_string(run.job);
        if (::rename(out_path.c_str(), kept.c_str()) == 0) {
            outcome.whole_out_file = kept;
            kept_files_.push_back(kept);
        }
    }
    try {
        outcome.answer = parse_answer(*outcome.out, name);
    } catch (const FatalError& garbage) {
        // out stays set beside the failure, unlike for a run that left no _out.
        outcome.failure = garbage.what();
    }
    return outcome;
}

void ProcessPool::drop_kept_files() {
    for (const std::string& kept : kept_files_) ::unlink(kept.c_str());
    kept_files_.clear();
}

std::string ProcessPool::take_error_output(unsigned worker) {
    const int fd = error_files_[worker];
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size == 0) return {};
    constexpr off_t kept = 64 * 1024;  // the end of a long account is what tells
    // A 100 KiB account is read from 36 KiB on. pread takes the offset as an argument and so
    // leaves alone the file position shared with the child.
    const off_t from = info.st_size > kept ? info.st_size - kept : 0;
    std::string text(static_cast<std::size_t>(info.st_size - from), '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), from);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // The file was opened with O_APPEND, so the next run writes at the new end; from the old
    // position it would leave a gap of zero bytes in front.
    static_cast<void>(::ftruncate(fd, 0));
    return text;
}

// Leaves the entry in running_ and the worker out of idle_; callers see to both.
void ProcessPool::end(Running& run) {
    end_process_group(run.pid);
    if (run.pidfd >= 0) ::close(run.pidfd);
}

void ProcessPool::end_all() {
    for (Running& run : running_) {
        end(run);
        idle_.push_back(run.worker);
    }
    running_.clear();
}

// Appends indexes into running_, which hold only until the caller erases an entry. Passed
// deadlines are returned before the poll, so no index is added twice.
bool ProcessPool::wait_for_any(std::vector<std::size_t>& done) {
    for (;;) {
        if (stop_signal() != 0) return false;
        const auto now = std::chrono::steady_clock::now();
        auto wait = stop_check;
        std::vector<pollfd> fds;
        for (std::size_t k = 0; k < running_.size(); ++k) {
            if (running_[k].deadline <= now) done.push_back(k);
            else
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(running_[k].deadline - now));
            // Added even when the pidfd is -1, so that fds[k] and running_[k] stay the same run;
            // poll skips negative descriptors. Nothing wakes the poll for such a run, hence the 5
            // ms wait below. The remaining time above is rounded up, as 0.4 ms cut to 0 would spin
            // until the deadline.
            fds.push_back({running_[k].pidfd, POLLIN, 0});
            if (running_[k].pidfd < 0) wait = std::min(wait, std::chrono::milliseconds(5));
        }
        if (!done.empty()) return true;
        // When a signal interrupts the poll, revents are all still zero, and the next round looks
        // at stop_signal at once.
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) return true;  // cannot happen with valid descriptors; look again
        // Without a pidfd (pidfd_open failed) the run is looked at directly.
        for (std::size_t k = 0; k < fds.size(); ++k)
            if ((ready > 0 && fds[k].revents != 0) || (fds[k].fd < 0 && reaped(running_[k].pid))) done.push_back(k);
        if (!done.empty()) return true;
    }
}

}  // namespace pelmora
