/*
 * Declares the command line of pelmora-campaign and turns argv into one CampaignCommand. CLI11
 * keeps references to the fields of that command and to a few locals, so parsing writes the values
 * straight into them; these objects have to be alive until parse_arguments returns. What cannot be
 * stored directly is finished afterwards: seeds are narrowed to 32 bits, the evaluation mode is
 * copied into the settings, and the settings the user typed are listed by name. When
 * parse_arguments hands back an exit status, none of this happens and the kind stays exit.
 */
#include "campaign/campaign_options.hpp"

#include <CLI/CLI.hpp>

#include <map>

#include "base/command_line.hpp"

namespace pelmora::campaign {
namespace {

constexpr const char* description =
    "Runs pelmora-run over several targets and seeds, on this machine or as one Slurm job array, "
    "and gathers the results. Every run gets a folder CAMPAIGN/runs/NAME with work/ (links to the "
    "committee files, its own nn-input) and gacode/unnormalise/. CAMPAIGN/manifest keeps the runs and "
    "the options: 'run --out CAMPAIGN' alone continues a campaign, skipping finished runs and resuming "
    "killed ones from their checkpoints.";

// The options of 'run' that are settings, so that the command knows which
// were given.
using GivenOptions = std::map<std::string, std::vector<CLI::Option*>>;

// Declares what to search and where the runs go. Only --out is required here, because a rerun may
// take the rest from the manifest.
void add_plan_options(CLI::App* run, RunCommand& r, std::vector<std::int64_t>& seeds) {
    run->add_option("--committee", r.committee,
                    "Folder with values, spec1.t1 and the weight files _w*f with .lu; a rerun: the campaign's");
    // expected(1) makes one --target take one value, so that it does not swallow the arguments
    // after it; TakeAll then gathers the values of repeated options instead of keeping one.
    // --seed, --sbatch-arg and --link use the same pair.
    run->add_option("--target", r.targets, "VALUE:ACCURACY, accuracy a fraction (0.01 is 1 %); repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    run->add_option("--targets", r.targets_file, "A CSV file of targets: columns value,accuracy and optionally name")
        ->option_text("FILE.csv");
    auto* count = run->add_option("--seeds", r.seed_count, "Seeds 1 to N")->check(whole_number(1, 1000000));
    // The values go into a 64-bit vector, and the check bounds them to what 32 bits hold; the
    // narrowing cast in parse_campaign_command depends on that upper limit. The exclusion works in
    // both directions, so --seeds and --seed are never combined.
    run->add_option("--seed", seeds, "One seed (0 to 4294967295); repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(whole_number(0, 4294967295))
        ->excludes(count);
    run->add_option("--out", r.out, "The campaign folder (made if missing)")->required();
}

// Declares the settings and files the option objects in given under the names that given_settings
// reports. Flags that decide the same setting share one entry, so either of them marks it as
// given. A new setting needs an entry here too, or its use goes unreported.
void add_setting_options(CLI::App* run, CampaignSettings& s, GivenOptions& given, std::string& evaluation) {
    auto* short_run = run->add_flag("--short", s.short_run, "The short search for every run");
    // The callback is empty because short_run is already false without --short. The flag still has
    // to exist and be counted: that is how an explicit --long differs from no choice at all.
    auto* long_run = run->add_flag_callback("--long", [] {}, "The long search for every run (the default)")
                         ->excludes(short_run);
    given["--short/--long"] = {short_run, long_run};
    auto* mode = run->add_option("--evaluation", evaluation,
                                 "How runs evaluate the committee: in-process, batch, files, or auto (the default: "
                                 "the fastest the committee allows)")
                     ->check(CLI::IsMember({"auto", "in-process", "batch", "files"}));
    // This writes to the same string as --evaluation, hence the exclusion: with both given, the
    // result would depend on which was handled last.
    auto* batch = run->add_flag_callback("--batch", [&evaluation] { evaluation = "batch"; }, "--evaluation batch")
                      ->excludes(mode);
    given["--evaluation"] = {mode, batch};
    given["--cpus-per-run"] = {run->add_option("--cpus-per-run", s.cpus_per_run,
                                               "Processors of one run (pelmora-run --jobs C)")
                                   ->check(whole_number(1, 100000))};
    // Without --local or --slurm neither callback runs, and backend keeps the default it has in
    // CampaignSettings.
    auto* local = run->add_flag_callback("--local", [&s] { s.backend = "local"; }, "Run on this machine (the default)");
    auto* slurm = run->add_flag_callback("--slurm", [&s] { s.backend = "slurm"; },
                                         "Submit one Slurm job array, one task per run")
                      ->excludes(local);
    given["--local/--slurm"] = {local, slurm};
    given["--jobs"] = {run->add_option("--jobs", s.jobs, "Runs at a time on this machine; default: processors / cpus per run")
                           ->check(whole_number(1, 100000))
                           ->excludes(slurm)};
    given["--sbatch-arg"] = {run->add_option("--sbatch-arg", s.sbatch_args,
                                             "--sbatch-arg=ARG passes ARG to sbatch unchanged; repeatable")
                                 ->expected(1)
                                 ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)};
    given["--throttle"] = {run->add_option("--throttle", s.throttle,
                                           "At most N tasks of the array at a time (sbatch --array=...%N)")
                               ->check(whole_number(1, 100000))};
    given["--requeue"] = {run->add_flag("--requeue", s.requeue,
                                        "Ask Slurm to queue a task again when its node fails; the run resumes from "
                                        "its checkpoint")};
    given["--link"] = {run->add_option("--link", s.links,
                                       "A further committee file the predictor reads, passed to every run as "
                                       "pelmora-run --link; repeatable")
                           ->expected(1)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)};
    given["--cache"] = {run->add_option("--cache", s.cache,
                                        "Cache file: none (the default: each run caches in memory), one per run in "
                                        "its folder (run: kept across a resume), or one for the campaign (shared)")
                            ->check(CLI::IsMember({"shared", "run", "none"}))};
    given["--patience"] = {run->add_option("--patience", s.patience,
                                           "End a run when its best score has not improved for G generations")
                               ->option_text("G")
                               ->check(whole_number(1, 100000000))};
    given["--timeout"] = {run->add_option("--timeout", s.timeout,
                                          "End a run, failed, when a member gives no answer within SECONDS "
                                          "(pelmora-run --timeout; default 600, 0: wait for ever)")
                              ->option_text("SECONDS")
                              ->check(number_at_least(0))};
}

void add_run_command(CLI::App& app, RunCommand& r, std::vector<std::int64_t>& seeds, GivenOptions& given,
                     std::string& evaluation) {
    CLI::App* run = app.add_subcommand("run", "Lay out the runs, run them and collect the results");
    add_plan_options(run, r, seeds);
    add_setting_options(run, r.settings, given, evaluation);
    run->add_flag("--no-wait", r.no_wait, "With --slurm: submit and return; collect later with 'collect'");
}

// Both options may be left out, in which case the defaults in TaskCommand stand: 1 processor and
// "files". The mode "auto" is refused here, since a task expects a mode that is already resolved.
void add_task_command(CLI::App& app, TaskCommand& t) {
    CLI::App* task = app.add_subcommand("task", "One run of a campaign, as a Slurm array task starts it");
    task->group("");  // not for people
    task->add_option("--cpus-per-run", t.cpus_per_run)->check(whole_number(1, 100000));
    task->add_option("--evaluation", t.evaluation)->check(CLI::IsMember({"in-process", "batch", "files"}));
    task->add_option("campaign", t.campaign)->required();
    task->add_option("index", t.index)->required();
}

// Returns the names of the settings that appeared on the command line, in the map's key order and
// without duplicates. For "--jobs 4 --batch" the result is --evaluation, --jobs. Comparing with
// the last name is enough to avoid duplicates, because the flags of one setting are visited one
// after another.
std::vector<std::string> given_settings(const GivenOptions& options) {
    std::vector<std::string> given;
    for (const auto& [setting, flags] : options)
        for (const CLI::Option* flag : flags)
            if (flag->count() > 0 && (given.empty() || given.back() != setting)) given.push_back(setting);
    return given;
}

}  // namespace

CampaignCommand parse_campaign_command(int argc, char** argv) {
    CampaignCommand command;
    CLI::App app(description, "pelmora-campaign");
    app.require_subcommand(1);
    std::vector<std::int64_t> seeds;
    GivenOptions given;
    // Starts from the default of the settings, so that copying it back after the parse changes
    // nothing when neither --evaluation nor --batch was given.
    std::string evaluation = command.run.settings.evaluation;
    add_run_command(app, command.run, seeds, given, evaluation);
    CLI::App* collect = app.add_subcommand("collect", "Write CAMPAIGN/results.csv and CAMPAIGN/summary.svg");
    collect->add_option("campaign", command.collect, "The campaign folder")->required();
    // Shares command.collect with the collect command. They cannot clash, because
    // require_subcommand(1) admits exactly one subcommand.
    CLI::App* status = app.add_subcommand("status", "Runs by state, the failed ones with their messages, the best so far");
    status->add_option("campaign", command.collect, "The campaign folder")->required();
    add_task_command(app, command.task);
    // A status here means that the program should end now, as after help or a usage error. The
    // caller has to look at kind before using the other fields, which may be partly filled.
    if (const auto status = parse_arguments(app, argc, argv)) {
        command.exit_status = *status;
        return command;
    }
    for (std::int64_t seed : seeds) command.run.seeds.push_back(static_cast<std::uint32_t>(seed));
    command.run.settings.evaluation = evaluation;
    command.run.given = given_settings(given);
    // Exactly one of these four tests holds after a successful parse, so their order does not
    // matter.
    if (app.got_subcommand("run")) command.kind = CampaignCommand::Kind::run;
    if (app.got_subcommand("collect")) command.kind = CampaignCommand::Kind::collect;
    if (app.got_subcommand("status")) command.kind = CampaignCommand::Kind::status;
    if (app.got_subcommand("task")) command.kind = CampaignCommand::Kind::task;
    return command;
}

}  // namespace pelmora::campaign
