/*
 * Runs child processes on this machine, up to a set number at once, in one polling loop.
 * run_locally fills free places with start_next, looks for a stop signal, then lets reap_ended
 * record and drop what has ended. The Running list owns the attempts while their children run. An
 * exception goes through stop_all before it is passed on.
 */
#include "campaign/local_backend.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "base/child.hpp"
#include "base/interruption.hpp"

namespace pelmora::campaign {
namespace {

using Running = std::vector<std::unique_ptr<Attempt>>;

void report_end(const Attempt& attempt, const ChildEnd& end) {
    const std::string name = attempt.folder().root.filename().string();
    if (end.signal != 0)
        std::fprintf(stderr, "pelmora-campaign: %s stopped by signal %d\n", name.c_str(), end.signal);
    else
        std::fprintf(stderr, "pelmora-campaign: %s %s (exit status %d)\n", name.c_str(),
                     end.exit_status == 0 ? "finished" : "failed", end.exit_status);
}

// Records the runs that have ended and drops them from running; waits a
// little when none has.
void reap_ended(Running& running) {
    bool any = false;
    for (auto it = running.begin(); it != running.end();) {
        // A wait of 0 ms only looks, so a run that is still going does not hold up the others.
        const std::optional<ChildEnd> end = wait_child_within((*it)->pid(), std::chrono::milliseconds(0));
        if (!end) {
            ++it;
            continue;
        }
        (*it)->record(*end);
        report_end(**it, *end);
        it = running.erase(it);
        any = true;
    }
    // The pause keeps the loop in run_locally from spinning while the runs are busy.
    if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Asks every running run to stop and waits for each; for a way out that
// must not leave a run behind.
void stop_all(Running& running) {
    // All get the signal before the first wait, so they wind down side by side, not one after
    // another.
    for (const auto& attempt : running) ::kill(attempt->pid(), SIGTERM);
    for (const auto& attempt : running) {
        const ChildEnd end = wait_child(attempt->pid());
        try {
            attempt->record(end);
        } catch (const std::exception&) {
            // Already on the way out with another error; the run shows as unfinished.
        }
    }
    running.clear();
}

void start_next(Running& running, const std::filesystem::path& campaign, const PlannedRun& run,
                const RunSettings& settings) {
    auto attempt = std::make_unique<Attempt>(run_folder(campaign, run), run, settings);
    // Returning destroys the attempt without adding it, so the run takes up no place.
    if (!attempt->locked()) {
        std::fprintf(stderr, "pelmora-campaign: %s is running elsewhere; left alone\n", run_name(run).c_str());
        return;
    }
    std::fprintf(stderr, "pelmora-campaign: %s %s\n", run_name(run).c_str(),
                 attempt->resumes() ? "resumes from its checkpoint" : "starts");
    // Without a pid above 0 there is no child to wait for, so the attempt is not kept.
    if (attempt->start() > 0) running.push_back(std::move(attempt));
}

}  // namespace

void run_locally(const std::filesystem::path& campaign, const Manifest& manifest,
                 const std::vector<std::size_t>& runs, const RunSettings& settings, unsigned jobs) {
    install_stop_handlers();
    Running running;
    std::size_t next = 0;
    bool stopping = false;
    try {
        // jobs must be at least 1, or no run would start and the loop would not end. Once stopping
        // is set, the loop goes on only until the running ones have ended.
        while (!running.empty() || (next < runs.size() && !stopping)) {
            while (!stopping && running.size() < jobs && next < runs.size())
                start_next(running, campaign, manifest.runs[runs[next++]], settings);
            // Checked after the places are filled, so runs started in this pass get the signal as
            // well; stopping keeps it from being sent again.
            if (stop_signal() != 0 && !stopping) {
                stopping = true;
                for (const auto& attempt : running) ::kill(attempt->pid(), SIGTERM);
            }
            if (!running.empty()) reap_ended(running);
        }
    } catch (...) {
        stop_all(running);
        throw;
    }
}

Handover LocalBackend::carry_out(const std::filesystem::path& campaign, const Manifest& manifest,
                                 const std::vector<std::size_t>& runs, const RunSettings& settings) {
    // The division rounds down: 16 processors at 6 cpus per run give 2 jobs, and 4 at 8 give 0,
    // raised to 1.
    const unsigned jobs = jobs_ > 0 ? jobs_ : std::max(1U, processor_count() / settings.cpus);
    run_locally(campaign, manifest, runs, settings, jobs);
    return Handover::ended;
}

}  // namespace pelmora::campaign
