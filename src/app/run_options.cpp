/*
 * Turns a command line into a Command by binding CLI11 options straight to the fields of
 * RunOptions and PlotOptions, so an option that is not given leaves its field at the default. The
 * seed takes a detour through a wider local, and the limit on batch predictors is checked after
 * parsing because it depends on two options together. resume_search feeds the arguments stored in
 * a checkpoint through the same parser, so renaming an option or narrowing its range here also
 * decides which checkpoints can still be continued.
 */
#include "app/run_options.hpp"

#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <limits>

#include "base/command_line.hpp"
#include "fast/worker_folders.hpp"

namespace pelmora {
namespace {

constexpr const char* description =
    "Runs the alloy composition search in the current directory, with the same results as "
    "pelmora_output (or, with --short, pelmora) started in clock second SEED. The committee "
    "is listed once per scoring pass: a weight file added or removed during a pass takes part "
    "from the next pass on.";

// Names that the worker folders can hold without a link outside them.
const CLI::Validator link_name(
    [](std::string& name) { return link_name_problem(name).value_or(std::string()); }, "", "link name");

// The options and their callbacks keep references to o and seed, so both must still exist when the
// app parses, not just during this call.
void add_run_options(CLI::App& app, RunOptions& o, std::int64_t& seed) {
    auto* short_flag = app.add_flag("--short", o.short_run, "The short search (2 populations, 3 generations)");
    // The callback is empty because the long search is already the default; the flag exists to be
    // accepted and to clash with --short.
    app.add_flag_callback("--long", [] {}, "The long search (3 populations, up to 10000 generations); the default")
        ->excludes(short_flag);
    app.add_option("--seed", seed,
                   "Seed the generator with N, taken modulo 2^32 as the programs take a clock second; "
                   "default: the clock's seconds")
        ->check(whole_number(0, std::numeric_limits<std::int64_t>::max()))
        ->option_text("N");
    // Zero is refused, which keeps 0 free to mean "not given"; make_runner then picks one job for
    // --batch and --in-process, else the processor count.
    app.add_option("--jobs", o.jobs, "Predictor runs at a time; default: the processors available (with --batch: one predictor "
                   "per member)")
        ->check(whole_number(1, 100000))
        ->option_text("N");
    // This wins over --cache-file: open_cache tests the field first and then opens no file.
    app.add_flag_callback("--no-cache", [&o] { o.cache = false; },
                          "Run every evaluation's members, even repeated ones");
    app.add_option("--cache-file", o.cache_file, "Keep the evaluation cache in this SQLite database")
        ->option_text("FILE");
    // One name per --link, since a vector option would otherwise go on taking the arguments after
    // it; TakeAll gathers the repeats, so --link a --link b gives {a, b}.
    app.add_option("--link", o.links, "A further file the predictor reads, linked into every worker folder (repeatable)")
        ->option_text("NAME")
        ->expected(1)
        ->check(link_name)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag_callback("--progress", [&o] { o.progress = ProgressMode::on; },
                          "Show the progress line on standard error even when it is no terminal");
    app.add_flag_callback("--no-progress", [&o] { o.progress = ProgressMode::off; },
                          "Never show the progress line");
    app.add_option("--checkpoint", o.checkpoint,
                   "Keep a checkpoint in FILE after generations (needs the console in a regular file)")
        ->option_text("FILE");
    app.add_option("--checkpoint-every", o.checkpoint_every,
                   "Least SECONDS between two checkpoints (default 1); the last generation is always kept")
        ->check(number_at_least(0))
        ->option_text("SECONDS");
    // Clashes with other options are not caught here but in resume_search, which compares the
    // whole RunOptions with a default one. An option given at its default value, such as
    // --checkpoint-every 1, therefore passes.
    app.add_option("--resume", o.resume,
                   "Continue the run of checkpoint FILE with its options, console appended to the same file")
        ->option_text("FILE");
    app.add_option("--record", o.record, "Write one CSV row per generation (scores, prediction, counts) to FILE")
        ->option_text("FILE");
    auto* candidates = app.add_option("--candidates", o.candidates,
                                      "Keep the K best distinct chromosomes of the whole run in FILE (CSV, real units), "
                                      "rewritten at most once a second and at the end")
                           ->option_text("FILE.csv");
    app.add_option("--top", o.top, "How many candidates --candidates keeps (default 20)")
        ->check(whole_number(1, 10000))
        ->option_text("K")
        ->needs(candidates);
    // Must be above 0, as a field of 0 means no limit. time_limit rounds up to whole milliseconds,
    // so 0.0001 becomes 1 ms and not 0.
    app.add_option("--timeout", o.timeout,
                   "Fail the run when a predictor run takes longer than SECONDS (ending its process group); "
                   "with --batch, when a batch predictor that owes an answer writes none for SECONDS; "
                   "no effect with --in-process, which starts no predictor")
        ->check(number_above(0))
        ->option_text("SECONDS");
    app.add_option("--log", o.log, "Write the console output to FILE (compressed when it ends in .zst)")
        ->option_text("FILE");
    app.add_option("--patience", o.patience,
                   "End the run, as at the generation limit, once the leading score of the best population "
                   "has not improved for G generations")
        ->check(whole_number(1, 1000000000))
        ->option_text("G");
    auto* batch = app.add_flag("--batch", o.batch,
                               "Predictors (generate44 --batch) that live for the whole run, committee listed "
                               "in-process");
    // Excluding --batch matters because make_runner tests in_process first and would silently drop
    // the other.
    app.add_flag("--in-process", o.in_process,
                 "Evaluate the committee inside pelmora-run with the project's network code, the answers of "
                 "generate44 (committee files in its format only); --jobs threads, default 1")
        ->excludes(batch);
}

// Every batch predictor is a process with its pipes open for the whole run:
// their number stays well inside the descriptor limit.
unsigned batch_job_limit() {
    rlimit descriptors{};
    // Stands in when the limit cannot be read or is unlimited.
    rlim_t open_files = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
        open_files = descriptors.rlim_cur;
    constexpr rlim_t per_predictor = 4;
    constexpr rlim_t kept_back = 64;  // the run's own files, the cache, the listing
    // rlim_t is unsigned, so the test keeps the subtraction from wrapping at 64 descriptors or
    // fewer. With 1024 the result is (1024 - 64) / 4 = 240.
    const rlim_t fitting = open_files > kept_back ? (open_files - kept_back) / per_predictor : 1;
    // The lower bound still allows one predictor where the division gives 0, as with 65
    // descriptors; the upper one takes hold from 4160.
    return static_cast<unsigned>(std::clamp<rlim_t>(fitting, 1, 1024));
}

}  // namespace

Command parse_command_line(int argc, char** argv) {
    Command command;
    CLI::App app(description, "pelmora-run");
    // -1 marks a seed not given, as the option accepts no negative number. The 64 bits let larger
    // values through to be reduced later: 4294967297 becomes 1.
    std::int64_t seed = -1;
    add_run_options(app, command.run, seed);

    CLI::App* plot = app.add_subcommand("plot", "Draw a record (--record) as an SVG picture");
    plot->add_option("record", command.plot.record, "The record, a CSV file")->required();
    // No default is filled in here: without -o, plot_record is handed an empty svg.
    plot->add_option("-o,--output", command.plot.svg, "The SVG file to write (default: the record's name with .svg)")
        ->option_text("FILE.svg");

    if (const auto status = parse_arguments(app, argc, argv)) {
        command.kind = Command::Kind::exit;
        command.exit_status = *status;
        return command;
    }
    // Jobs left at 0 pass, since they become one. The limit is that of the current process, so a
    // resumed run is measured against it afresh.
    if (command.run.batch && command.run.jobs > batch_job_limit()) {
        std::cerr << "pelmora-run: --batch --jobs " << command.run.jobs << ": at most " << batch_job_limit()
                  << " batch predictors at a time (each keeps a process and its pipes open for the whole run)\n"
                  << "Run with --help for the options.\n";
        command.kind = Command::Kind::exit;
        command.exit_status = 2;
        return command;
    }
    // Modulo 2^32, as srand takes a clock second of the programs.
    if (seed >= 0) command.run.seed = static_cast<std::uint32_t>(seed);
    if (plot->parsed()) command.kind = Command::Kind::plot;
    return command;
}

}  // namespace pelmora
