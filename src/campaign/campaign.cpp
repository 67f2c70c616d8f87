#include "campaign/campaign.hpp"


#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/child.hpp"
#include "base/interruption.hpp"
#include "campaign/campaign_error.hpp"
#include "campaign/collect.hpp"
#include "campaign/committee_folder.hpp"
#include "campaign/local_backend.hpp"
#include "campaign/slurm_backend.hpp"

namespace pelmora::campaign {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint32_t> seeds_of(const RunCommand& command) {
    std::vector<std::uint32_t> seeds = command.seeds;
    for (unsigned s = 1; s <= command.seed_count; ++s) seeds.push_back(s);
    std::vector<std::uint32_t> unique;
    for (std::uint32_t seed : seeds)
        if (std::find(unique.begin(), unique.end(), seed) == unique.end()) unique.push_back(seed);
    return unique;
}

std::vector<Target> targets_of(const RunCommand& command) {
    std::vector<Target> targets;
    for (const std::string& text : command.targets) {
        const Target target = parse_target(text);
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
    }
    return targets;
}

// The campaign's manifest: a new one, or the existing one with the new runs
// added, as long as it was made from this committee and variant.
Manifest campaign_manifest(const fs::path& campaign, const CommitteeFolder& committee, const RunCommand& command,
                           const std::vector<PlannedRun>& runs) {
    Manifest manifest{committee.folder, committee.digest, command.short_run, {}};
    if (fs::exists(campaign / manifest_file)) {
        manifest = read_manifest(campaign);
        if (manifest.identity != committee.digest)
            throw CampaignError(campaign.string() + " was made from another committee (" +
                                manifest.committee.string() + ", " + manifest.identity + "); " +
                                committee.folder.string() + " is " + committee.digest);
        if (manifest.short_run != command.short_run)
            throw CampaignError(campaign.string() + " holds " + (manifest.short_run ? "short" : "long") +
                                " runs; give " + (manifest.short_run ? "--short" : "no --short") + " to continue it");
        manifest.committee = committee.folder;  // the folder may have moved
    } else if (fs::exists(campaign) && !fs::is_empty(campaign)) {
        throw CampaignError(campaign.string() + " exists and is not a campaign folder (it has no manifest)");
    }
    for (const PlannedRun& run : runs)
        if (std::find(manifest.runs.begin(), manifest.runs.end(), run) == manifest.runs.end())
            manifest.runs.push_back(run);
    return manifest;
}

// One run of this process per processor by default, and each run's
// processors so that all runs together fill the machine.
unsigned cpus_per_run(const RunCommand& command, std::size_t runs) {
    if (command.cpus_per_run > 0) return command.cpus_per_run;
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

RunSettings run_settings(const Manifest& manifest, unsigned cpus, bool batch) {
    // Relative to a run's work/ folder: CAMPAIGN/runs/NAME/work.
    return {pelmora_run_program(), "../../../cache.sqlite", manifest.short_run, cpus, batch};
}

namespace {

// The campaign folder with its manifest and every run's folder in place.
Manifest lay_out_campaign(const RunCommand& command, const fs::path& campaign, const Backend& backend) {
    const std::vector<Target> targets = targets_of(command);
    const std::vector<std::uint32_t> seeds = seeds_of(command);
    backend.check();
    const CommitteeFolder committee = read_committee(command.committee);
    const Manifest manifest = campaign_manifest(campaign, committee, command, runs_of(targets, seeds));
    std::error_code ec;
    fs::create_directories(campaign, ec);
    if (ec) throw CampaignError("can't make " + campaign.string() + ": " + ec.message());
    write_manifest(campaign, manifest);
    for (const PlannedRun& run : manifest.runs) lay_out_run(run_folder(campaign, run), committee, run);
    return manifest;
}

// Where the command's runs are carried out.
std::unique_ptr<Backend> backend_for(const RunCommand& command) {
    if (command.slurm)
        return std::make_unique<SlurmBackend>(
            SlurmSubmission{command.sbatch_args, !command.no_wait, command.throttle, command.requeue});
    return std::make_unique<LocalBackend>(command.jobs);
}

}  // namespace

int run_campaign(const RunCommand& command) {
    const fs::path campaign = fs::absolute(command.out).lexically_normal();
    const std::unique_ptr<Backend> backend = backend_for(command);
    const Manifest manifest = lay_out_campaign(command, campaign, *backend);
    const std::vector<std::size_t> pending = pending_runs(campaign, manifest);
    const RunSettings settings = run_settings(manifest, cpus_per_run(command, pending.size()), command.batch);
    const Handover handover = backend->carry_out(campaign, manifest, pending, settings);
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
    return run_attempt(run_folder(campaign, run), run, run_settings(manifest, command.cpus_per_run, command.batch));
}

int campaign_main(int argc, char** argv) {
    const CampaignCommand command = parse_campaign_command(argc, argv);
    try {
        switch (command.kind) {
        case CampaignCommand::Kind::exit: return command.exit_status;
        case CampaignCommand::Kind::run: return run_campaign(command.run);
        case CampaignCommand::Kind::collect: return collect_campaign(fs::absolute(command.collect)).drawn ? 0 : 1;
        case CampaignCommand::Kind::task: return run_task(command.task);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelmora-campaign: %s\n", e.what());
    }
    return 1;
}

}  // namespace pelmora::campaign
