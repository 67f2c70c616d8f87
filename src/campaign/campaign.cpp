#include "campaign/campaign.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/start_checks.hpp"
#include "base/child.hpp"
#include "base/interruption.hpp"
#include "campaign/campaign_error.hpp"
#include "campaign/collect.hpp"
#include "campaign/committee_folder.hpp"
#include "campaign/evaluation.hpp"
#include "campaign/local_backend.hpp"
#include "campaign/slurm_backend.hpp"
#include "campaign/status.hpp"
#include "campaign/targets_file.hpp"

namespace pelmora::campaign {
namespace {

namespace fs = std::filesystem;

template <typename T>
void add_unique(std::vector<T>& list, const T& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// The seeds the command names, or the campaign's when it names none.
std::vector<std::uint32_t> seeds_of(const RunCommand& command, const Manifest& manifest) {
    std::vector<std::uint32_t> seeds;
    for (std::uint32_t seed : command.seeds) add_unique(seeds, seed);
    for (unsigned s = 1; s <= command.seed_count; ++s) add_unique(seeds, s);
    if (seeds.empty())
        for (const PlannedRun& run : manifest.runs) add_unique(seeds, run.seed);
    return seeds;
}

// A wanted accuracy is a fraction: 1 or more lets every composition hit the
// target, so it is refused; from 0.5 on it draws a warning. `where` names
// the target in the messages.
void check_accuracy(const std::string& where, const Target& target) {
    const double accuracy = std::strtod(target.accuracy.c_str(), nullptr);
    if (accuracy >= 1)
        throw CampaignError(where + ": an accuracy of " + target.accuracy +
                            " lets every composition hit the target; the accuracy is a fraction (0.01 is 1 %)");
    const std::string warning = accuracy_warning(accuracy);
    if (!warning.empty()) std::fprintf(stderr, "pelmora-campaign: warning: %s: %s\n", where.c_str(), warning.c_str());
}

// The targets the command names (--target, then --targets), merged, or the
// campaign's when it names none. A target that makes the same search as one
// of the campaign's keeps the campaign's text.
std::vector<NamedTarget> targets_of(const RunCommand& command, const Manifest& manifest) {
    std::vector<NamedTarget> given;
    for (const std::string& text : command.targets) {
        given.push_back({parse_target(text), ""});
        check_accuracy("--target '" + text + "'", given.back().target);
    }
    if (!command.targets_file.empty()) {
        const std::vector<NamedTarget> listed = read_targets_file(command.targets_file);
        for (const NamedTarget& named : listed)
            check_accuracy(command.targets_file + ": target " + named.target.value + " within " + named.target.accuracy,
                           named.target);
        given.insert(given.end(), listed.begin(), listed.end());
    }
    std::vector<NamedTarget> known;
    for (const PlannedRun& run : manifest.runs)
        if (std::none_of(known.begin(), known.end(), [&](const NamedTarget& k) { return k.target == run.target; }))
            known.push_back({run.target, manifest.name_of(run.target)});
    if (given.empty()) return known;
    std::vector<std::string> merged;
    std::vector<NamedTarget> targets = merge_targets(given, merged);
    for (const std::string& line : merged) std::fprintf(stderr, "pelmora-campaign: %s\n", line.c_str());
    for (NamedTarget& named : targets)
        for (const NamedTarget& k : known)
            if (same_search(k.target, named.target)) named.target = k.target;
    return targets;
}

// The settings of a new campaign must be complete and consistent.
void check_new_campaign(const RunCommand& command) {
    if (command.committee.empty()) throw CampaignUsageError("a new campaign needs --committee");
    if (command.targets.empty() && command.targets_file.empty())
        throw CampaignUsageError("a new campaign needs --target or --targets");
    if (command.seeds.empty() && command.seed_count == 0)
        throw CampaignUsageError("a new campaign needs --seeds or --seed");
}

// Options that belong to one back end only.
void check_backend(const CampaignSettings& settings, const RunCommand& command) {
    if (settings.backend == "slurm") {
        if (settings.jobs > 0) throw CampaignUsageError("--jobs is for runs on this machine, not --slurm");
        return;
    }
    if (command.no_wait) throw CampaignUsageError("--no-wait requires --slurm");
    if (settings.throttle > 0) throw CampaignUsageError("--throttle requires --slurm");
    if (settings.requeue) throw CampaignUsageError("--requeue requires --slurm");
    if (!settings.sbatch_args.empty()) throw CampaignUsageError("--sbatch-arg requires --slurm");
}

// Where the campaign's runs are carried out.
std::unique_ptr<Backend> backend_for(const CampaignSettings& s, const RunCommand& command) {
    if (s.backend == "slurm")
        return std::make_unique<SlurmBackend>(SlurmSubmission{s.sbatch_args, !command.no_wait, s.throttle, s.requeue});
    return std::make_unique<LocalBackend>(s.jobs);
}

// The campaign as this command wants it: the existing manifest (its settings
// agreeing with the given ones) or a new one, with the runs of the given
// targets and seeds added, and the committee read and checked.
std::pair<Manifest, CommitteeFolder> planned_campaign(const RunCommand& command, const fs::path& campaign) {
    const bool exists = fs::exists(campaign / manifest_file);
    if (!exists && fs::exists(campaign) && !fs::is_empty(campaign))
        throw CampaignError(campaign.string() + " exists and is not a campaign folder (it has no manifest)");
    Manifest manifest;
    if (exists) {
        manifest = read_manifest(campaign);
        manifest.settings = agreed_settings(manifest.settings, command.settings, command.given);
    } else {
        check_new_campaign(command);
        manifest.settings = command.settings;
    }
    check_backend(manifest.settings, command);
    backend_for(manifest.settings, command)->check();
    const std::vector<NamedTarget> targets = targets_of(command, manifest);
    const std::vector<std::uint32_t> seeds = seeds_of(command, manifest);
    const CommitteeFolder committee =
        read_committee(command.committee.empty() ? manifest.committee : fs::path(command.committee),
                       manifest.settings.links);
    if (exists && manifest.identity != committee.digest)
        throw CampaignError(campaign.string() + " was made from another committee (" + manifest.committee.string() +
                            ", " + manifest.identity + "); " + committee.folder.string() + " is " + committee.digest);
    manifest.committee = committee.folder;  // the folder may have moved
    manifest.identity = committee.digest;
    std::size_t added = 0;
    for (const NamedTarget& named : targets) {
        if (!named.name.empty() && manifest.name_of(named.target).empty()) manifest.names.push_back(named);
        for (std::uint32_t seed : seeds) {
            const PlannedRun run{named.target, seed};
            if (std::find(manifest.runs.begin(), manifest.runs.end(), run) != manifest.runs.end()) continue;
            manifest.runs.push_back(run);
            ++added;
        }
    }
    if (exists && added > 0) std::fprintf(stderr, "pelmora-campaign: %zu runs added to the campaign\n", added);
    return {manifest, committee};
}

// The campaign folder with its manifest and every run's folder in place.
// Two campaigns that add runs to one folder read, change and write its
// manifest one at a time; a folder made here for a command that is then
// refused is removed again.
std::pair<Manifest, CommitteeFolder> lay_out_campaign(const RunCommand& command, const fs::path& campaign) {
    const bool existed = fs::exists(campaign);
    std::error_code ec;
    fs::create_directories(campaign, ec);
    if (ec) throw CampaignError("can't make " + campaign.string() + ": " + ec.message());
    const CampaignLock lock(campaign);
    std::pair<Manifest, CommitteeFolder> planned;
    try {
        planned = planned_campaign(command, campaign);
    } catch (...) {
        if (!existed) fs::remove(campaign, ec);  // only while it is empty
        throw;
    }
    auto& [manifest, committee] = planned;
    write_manifest(campaign, manifest);
    for (const PlannedRun& run : manifest.runs) lay_out_run(run_folder(campaign, run), committee, run);
    return planned;
}

// One run of this process per processor by default, and each run's
// processors so that all runs together fill the machine. A scheduler's nodes
// are not this machine: there a run asks for one processor unless told.
unsigned cpus_per_run(const CampaignSettings& settings, std::size_t runs) {
    if (settings.cpus_per_run > 0) return settings.cpus_per_run;
    if (settings.backend != "local") return 1;
    return std::max(1U, processor_count() / static_cast<unsigned>(std::max<std::size_t>(runs, 1)));
}

// A line per run that did not finish, and the status of the whole campaign:
// 0 when every run finished and the picture was drawn.
int report_outcome(const Collected& collected) {
    int status = collected.drawn ? 0 : 1;
    for (const RunResult& r : collected.results) {
        if (r.status == "finished") continue;
        std::fprintf(stderr, "pelmora-campaign: run %s %s: %s\n", run_name(r.run).c_str(),
                     r.status == "failed" ? "failed" : "is unfinished", r.message.c_str());
        status = 1;
    }
    return status;
}

}  // namespace

std::vector<std::size_t> pending_runs(const fs::path& campaign, const Manifest& manifest) {
    std::vector<std::size_t> pending;
    for (std::size_t k = 0; k < manifest.runs.size(); ++k)
        if (read_history(run_folder(campaign, manifest.runs[k])).state != RunHistory::State::finished)
            pending.push_back(k);
    return pending;
}

fs::path pelmora_run_program() {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec).parent_path() / "pelmora-run";
    if (ec || !fs::exists(program)) throw CampaignError("pelmora-run is missing: looked for " + program.string());
    return program;
}

RunSettings run_settings(const Manifest& manifest, unsigned cpus, const std::string& evaluation) {
    // Relative to a run's work/ folder: CAMPAIGN/runs/NAME/work.
    const CampaignSettings& s = manifest.settings;
    const fs::path cache = s.cache == "shared" ? "../../../cache.sqlite" : s.cache == "run" ? "../cache.sqlite" : "";
    return {pelmora_run_program(), cache, s.short_run, cpus, evaluation, s.links, s.patience, s.timeout};
}

int run_campaign(const RunCommand& command) {
    const fs::path campaign = fs::absolute(command.out).lexically_normal();
    const auto [manifest, committee] = lay_out_campaign(command, campaign);
    const std::vector<std::size_t> pending = pending_runs(campaign, manifest);
    const CampaignSettings& s = manifest.settings;
    const std::string evaluation =
        pending.empty() ? "files" : chosen_evaluation(s.evaluation, run_folder(campaign, manifest.runs[pending[0]]), committee);
    const RunSettings settings = run_settings(manifest, cpus_per_run(s, pending.size()), evaluation);
    const Handover handover = backend_for(s, command)->carry_out(campaign, manifest, pending, settings);
    if (stop_signal() != 0) die_of_stop_signal();
    if (handover == Handover::failed) return 1;
    if (handover == Handover::submitted) return 0;
    return report_outcome(collect_campaign(campaign));
}

int run_task(const TaskCommand& command) {
    const fs::path campaign = fs::absolute(command.campaign);
    const Manifest manifest = read_manifest(campaign);
    if (command.index >= manifest.runs.size())
        throw CampaignError("task " + std::to_string(command.index) + ": the campaign has " +
                            std::to_string(manifest.runs.size()) + " runs");
    const PlannedRun& run = manifest.runs[command.index];
    // Slurm's SIGTERM (scancel, the time limit) reaches the task and its run:
    // the task records how the run ended, then ends as killed by it.
    install_stop_handlers();
    const int status =
        run_attempt(run_folder(campaign, run), run, run_settings(manifest, command.cpus_per_run, command.evaluation));
    if (stop_signal() != 0) die_of_stop_signal();
    return status;
}

int campaign_main(int argc, char** argv) {
    const CampaignCommand command = parse_campaign_command(argc, argv);
    try {
        switch (command.kind) {
        case CampaignCommand::Kind::exit: return command.exit_status;
        case CampaignCommand::Kind::run: return run_campaign(command.run);
        case CampaignCommand::Kind::collect: return collect_campaign(fs::absolute(command.collect)).drawn ? 0 : 1;
        case CampaignCommand::Kind::status: return print_status(fs::absolute(command.collect));
        case CampaignCommand::Kind::task: return run_task(command.task);
        }
    } catch (const CampaignUsageError& e) {
        std::fprintf(stderr, "pelmora-campaign: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelmora-campaign: %s\n", e.what());
    }
    return 1;
}

}  // namespace pelmora::campaign
