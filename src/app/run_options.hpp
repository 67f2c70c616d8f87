#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

// Whether the progress line is shown: on a terminal only, always, or never.
enum class ProgressMode { automatic, on, off };

// Everything pelmora-run is told on its command line.
struct RunOptions {
    bool short_run = false;               // --short: the short search; else the long one
    std::optional<std::uint32_t> seed{};  // --seed; none: the clock's whole seconds
    unsigned jobs = 0;                    // --jobs; 0: the processors this process may use
    bool cache = true;                    // --no-cache turns the evaluation cache off
    std::string cache_file{};             // --cache-file: the cache kept in a database
    std::vector<std::string> links{};     // --link: further files the predictor reads
    ProgressMode progress = ProgressMode::automatic;
    std::string checkpoint{};             // --checkpoint FILE
    std::string resume{};                 // --resume FILE
    std::string record{};                 // --record FILE.csv
    std::string candidates{};             // --candidates FILE.csv
    unsigned top = 20;                    // --top K: the candidates kept
    double timeout = 0.0;                 // --timeout SECONDS; 0: no limit
    std::string log{};                    // --log FILE (.zst: compressed)
    bool batch = false;                   // --batch: predictors that stay alive
    bool in_process = false;              // --in-process: the committee evaluated by pelmora-run itself
    double checkpoint_every = 1.0;        // --checkpoint-every SECONDS
    int patience = 0;                     // --patience G; 0: run to the target or the limit

    bool operator==(const RunOptions&) const = default;
};

// The plot command: a record drawn into an SVG file.
struct PlotOptions {
    std::string record{};
    std::string svg{};
};

// What the command line asks for.
struct Command {
    enum class Kind { run, plot, exit } kind = Kind::run;
    RunOptions run{};
    PlotOptions plot{};
    int exit_status = 0;  // Kind::exit: help or version shown (0), or a usage error (2)
};

// Parses pelmora-run's arguments. Help and version go to standard output;
// a usage error prints its message and the usage on standard error.
Command parse_command_line(int argc, char** argv);

}  // namespace pelmora
