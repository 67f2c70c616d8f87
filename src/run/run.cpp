#include "run/run.hpp"

#include <unistd.h>

#include <new>

#include "base/interruption.hpp"
#include "evolution/chromosome.hpp"
#include "evolution/generation.hpp"
#include "evolution/selection.hpp"
#include "predictor/committee.hpp"
#include "predictor/external_committee.hpp"
#include "problem/target.hpp"
#include "problem/values_table.hpp"
#include "report/result_files.hpp"

namespace pelmora {
namespace {

constexpr const char* closing_note =
    "\n\n****  For unnormalisation, goto /unnormalise and type a.out (no. of lines in output "
    "file) => BEST_POP x POPS = no of lines in output file  (no. of inputs)****\n";

// Generations first, first + 1, ... until the best leading score exceeds the
// target score or the limit is reached.
void generation_loop(State& s, int first, const GenerationObserver& observer) {
    bool stop = false;
    for (int g = first; !stop && g <= s.variant.GENERATION_LIMIT; ++g) {
        make_next_generation(s, g);
        const int b = best_pop(s);
        if (s.score(b, 0) > static_cast<double>(s.target_1)) {
            std::fprintf(s.out, "Target error was %f and error is %f",
                         static_cast<double>(s.target_1), s.score(b, 0));
            stop = true;
        } else {
            std::fputs("Done all !!\n", s.out);
        }
        write_result_file(s);
        if (s.variant.SNAPSHOT_PERIOD > 0 && g % s.variant.SNAPSHOT_PERIOD == 0) write_snapshot(s);
        if (observer && observer(s, g, stop)) break;
    }
}

void closing(State& s) {
    std::fputs("done! \n", s.out);
    std::fputs(closing_note, s.out);
    write_score_listing(s);
}

}  // namespace

void start_up(State& s) {
    count_values(s);
    s.allocate();
    s.seed_generator();
    get_data(s);
    calc_limit_err(s);
}

void run_sequence(State& s, const GenerationObserver& observer) {
    make_initial_population(s);
    calc_score(s);
    sort_population(s);
    for (int p = 0; p < s.variant.POPS; ++p) std::fprintf(s.out, "Score of %d is %f", p, s.score(p, 0));
    std::fputs("We got here ", s.out);
    if (observer) observer(s, 0, false);
    generation_loop(s, 1, observer);
    closing(s);
}

void continue_sequence(State& s, int generation, bool stopped, const GenerationObserver& observer) {
    if (!stopped) generation_loop(s, generation + 1, observer);
    closing(s);
}

// A stop signal ends the run at the next wait for a child: the running child
// has been ended by then and no result file is open. The console is written
// out before the process dies of the signal; a signal that came after the
// last wait still ends the process that way once the run is complete.
int run(State& s) {
    try {
        const int status = run_guarded(s, [&s] {
            start_up(s);
            run_sequence(s);
        });
        if (status == 0 && stop_signal() != 0) die_of_stop_signal();
        return status;
    } catch (const StopRequested&) {
        std::fflush(s.out);
        die_of_stop_signal();
    }
}

int run_guarded(State& s, const std::function<void()>& body) {
    try {
        body();
    } catch (const FatalError& fatal) {
        std::fputs(fatal.what(), s.out);
        std::fflush(s.out);
        s.console_error(fatal.explanation().empty() ? fatal.what() : fatal.explanation());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fputs("error: out of memory\n", s.out);
        std::fflush(s.out);
        s.console_error("error: out of memory\n");
        return 1;
    }
    std::fflush(s.out);
    return 0;
}

int run_program(const Variant& variant) {
    install_stop_handlers();
    std::FILE* console = open_console_stream(STDOUT_FILENO);
    if (!console) console = stdout;
    ExternalCommittee committee;
    State state(variant, committee, console);
    const int status = run(state);
    if (console != stdout) std::fclose(console);
    return status;
}

}  // namespace pelmora
