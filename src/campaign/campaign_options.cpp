#include "campaign/campaign_options.hpp"

#include <CLI/CLI.hpp>

#include "base/command_line.hpp"

namespace pelmora::campaign {
namespace {

constexpr const char* description =
    "Runs pelmora-run over several targets and seeds, on this machine or as one Slurm job array, "
    "and gathers the results. Every run gets a folder CAMPAIGN/runs/NAME with work/ (links to the "
    "committee files, its own nn-input) and gacode/unnormalise/; rerunning 'run' skips finished "
    "runs and resumes killed ones from their checkpoints.";

void add_run_command(CLI::App& app, RunCommand& r, std::vector<std::int64_t>& seeds) {
    CLI::App* run = app.add_subcommand("run", "Lay out the runs, run them and collect the results");
    run->add_option("--committee", r.committee, "Folder with values, spec1.t1 and the weight files _w*f with .lu")
        ->required();
    run->add_option("--target", r.targets, "VALUE:ACCURACY, accuracy a fraction (0.01 is 1 %); repeatable")
        ->required()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* count = run->add_option("--seeds", r.seed_count, "Seeds 1 to N")->check(whole_number(1, 1000000));
    auto* one = run->add_option("--seed", seeds, "One seed (0 to 4294967295); repeatable")
                    ->expected(1)
                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                    ->check(whole_number(0, 4294967295))
                    ->excludes(count);
    run->add_flag("--short", r.short_run, "The short search for every run");
    run->add_option("--out", r.out, "The campaign folder (made if missing)")->required();
    run->add_option("--cpus-per-run", r.cpus_per_run, "Processors of one run (pelmora-run --jobs C)")
        ->check(whole_number(1, 100000));
    auto* local = run->add_flag_callback("--local", [] {}, "Run on this machine (the default)");
    auto* slurm = run->add_flag("--slurm", r.slurm, "Submit one Slurm job array, one task per run")->excludes(local);
    run->add_option("--jobs", r.jobs, "Runs at a time on this machine; default: processors / cpus per run")
        ->check(whole_number(1, 100000))
        ->excludes(slurm);
    run->add_option("--sbatch-arg", r.sbatch_args, "--sbatch-arg=ARG passes ARG to sbatch unchanged; repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->needs(slurm);
    run->add_flag("--no-wait", r.no_wait, "Submit and return; collect later with 'collect'")->needs(slurm);
    run->add_option("--throttle", r.throttle, "At most N tasks of the array at a time (sbatch --array=...%N)")
        ->check(whole_number(1, 100000))
        ->needs(slurm);
    run->add_flag("--requeue", r.requeue,
                  "Ask Slurm to queue a task again when its node fails; the run resumes from its checkpoint")
        ->needs(slurm);
    run->add_flag("--batch", r.batch, "Pass --batch to pelmora-run: predictors that stay alive");
    run->callback([&r, count, one] {
        if (count->count() == 0 && one->count() == 0) throw CLI::ValidationError("--seeds or --seed is required");
    });
}

void add_task_command(CLI::App& app, TaskCommand& t) {
    CLI::App* task = app.add_subcommand("task", "One run of a campaign, as a Slurm array task starts it");
    task->group("");  // not for people
    task->add_option("--cpus-per-run", t.cpus_per_run)->check(whole_number(1, 100000));
    task->add_flag("--batch", t.batch);
    task->add_option("campaign", t.campaign)->required();
    task->add_option("index", t.index)->required();
}

}  // namespace

CampaignCommand parse_campaign_command(int argc, char** argv) {
    CampaignCommand command;
    CLI::App app(description, "pelmora-campaign");
    app.require_subcommand(1);
    std::vector<std::int64_t> seeds;
    add_run_command(app, command.run, seeds);
    CLI::App* collect = app.add_subcommand("collect", "Write CAMPAIGN/results.csv and CAMPAIGN/summary.svg");
    collect->add_option("campaign", command.collect, "The campaign folder")->required();
    add_task_command(app, command.task);
    if (const auto status = parse_arguments(app, argc, argv)) {
        command.exit_status = *status;
        return command;
    }
    for (std::int64_t seed : seeds) command.run.seeds.push_back(static_cast<std::uint32_t>(seed));
    if (app.got_subcommand("run")) command.kind = CampaignCommand::Kind::run;
    if (app.got_subcommand("collect")) command.kind = CampaignCommand::Kind::collect;
    if (app.got_subcommand("task")) command.kind = CampaignCommand::Kind::task;
    return command;
}

}  // namespace pelmora::campaign
