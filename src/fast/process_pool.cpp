#include "fast/process_pool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/child.hpp"
#include "base/interruption.hpp"
#include "predictor/encoding.hpp"
#include "predictor/external_committee.hpp"
#include "problem/text_file.hpp"

namespace pelmora {
namespace {

// How often a wait looks at the stop signal when none interrupts it.
constexpr std::chrono::milliseconds stop_check{100};

// The predictor inside folder, standard output on /dev/null, leading a new
// process group; returns 0 or the errno value.
int spawn_in(const std::string& program, const std::string& folder, std::vector<std::string> argv, pid_t& pid) {
    ChildLaunch launch;
    launch.argv = std::move(argv);
    launch.program = program;
    launch.folder = folder;
    launch.out = ChildStream::null();
    launch.own_group = true;
    return start_child(launch, pid);
}

MemberOutcome failed(std::optional<std::string> out, std::string message) {
    return {true, std::move(out), std::move(message), {}};
}

// A descriptor that becomes readable when the child ends, or -1.
int pidfd_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::string time_limit_message(const std::string& weight_file, std::chrono::milliseconds limit) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(limit.count()) / 1000.0);
    return "error: the predictor run for " + weight_file + " did not end within the time limit of " + seconds +
           " seconds (--timeout)\n";
}

ProcessPool::ProcessPool(unsigned jobs, std::vector<std::string> links,
                         std::optional<std::chrono::milliseconds> limit)
    : folders_(jobs, std::move(links)), limit_(limit), worker_input_(jobs) {
    for (unsigned k = jobs; k-- > 0;) idle_.push_back(k);
}

ProcessPool::~ProcessPool() { end_all(); }

void ProcessPool::begin_pass(const PassCommittee& committee) {
    committee_ = committee;
    folders_.refresh(committee_.names);
}

bool ProcessPool::run(const std::vector<MemberJob>& jobs, std::vector<MemberOutcome>& outcomes) {
    outcomes.assign(jobs.size(), MemberOutcome{});
    std::size_t next = 0;
    std::size_t first_failure = jobs.size();
    for (;;) {
        while (next < first_failure && !idle_.empty()) {
            const unsigned worker = idle_.back();
            idle_.pop_back();
            if (!start(jobs, next, worker, outcomes)) {
                idle_.push_back(worker);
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
        std::sort(done.rbegin(), done.rend());
        for (const std::size_t index : done) {
            Running run = running_[index];
            running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(index));
            const MemberJob& job = jobs[run.job];
            if (reaped(run.pid)) {
                ::kill(-run.pid, SIGKILL);  // whatever the run left in its group
                ::close(run.pidfd);
                outcomes[run.job] = collect(run, job);
            } else {
                end(run);
                outcomes[run.job] = failed(std::nullopt, time_limit_message(committee_.names[job.member], *limit_));
            }
            idle_.push_back(run.worker);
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

bool ProcessPool::start(const std::vector<MemberJob>& jobs, std::size_t k, unsigned worker,
                        std::vector<MemberOutcome>& outcomes) {
    const MemberJob& job = jobs[k];
    const std::string& folder = folders_.folder(worker);
    const std::string& name = committee_.names[job.member];
    if (worker_input_[worker] != *job.input) {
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
    const int rc = spawn_in(committee_.predictor, folder, predictor_arguments(name, predictor_number(name)), pid);
    if (rc != 0) {
        outcomes[k] = failed(std::nullopt, cannot_start_message(rc));
        return false;
    }
    outcomes[k].ran = true;
    Running run{pid, pidfd_of(pid), k, worker, std::chrono::steady_clock::time_point::max()};
    if (limit_) run.deadline = std::chrono::steady_clock::now() + *limit_;
    running_.push_back(run);
    return true;
}

MemberOutcome ProcessPool::collect(const Running& run, const MemberJob& job) const {
    const std::string& name = committee_.names[job.member];
    std::optional<std::string> out = read_text_file((folders_.folder(run.worker) + "/_out").c_str(), answer_prefix_bytes);
    if (!out) return failed(std::nullopt, "Can't read _out stage 1\n");
    try {
        const Answer answer = parse_answer(*out, name);
        return {true, std::move(out), {}, answer};
    } catch (const FatalError& garbage) {
        return failed(std::move(out), garbage.what());
    }
}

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
            fds.push_back({running_[k].pidfd, POLLIN, 0});
            if (running_[k].pidfd < 0) wait = std::min(wait, std::chrono::milliseconds(5));
        }
        if (!done.empty()) return true;
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) return true;  // cannot happen with valid descriptors; look again
        // Without a pidfd (pidfd_open failed) the run is looked at directly.
        for (std::size_t k = 0; k < fds.size(); ++k)
            if ((ready > 0 && fds[k].revents != 0) || (fds[k].fd < 0 && reaped(running_[k].pid))) done.push_back(k);
        if (!done.empty()) return true;
    }
}

}  // namespace pelmora
