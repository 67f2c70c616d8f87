/*
 * Turns chromosomes into scores by asking a committee of predictors and combining their answers.
 * For one chromosome, its genes are copied into w1, the backend makes them the current input, each
 * listed member answers, and the mean prediction and combined error land in the state, where the
 * score is taken from them. State carries the data between these steps, so apply has to run before
 * check_performance. Console text from all steps goes through one shared buffer per thread, which
 * keeps it in order when gathered.
 */
#include "predictor/committee.hpp"

#include <algorithm>
#include <cmath>

#include "base/fixed_text.hpp"
#include "predictor/encoding.hpp"

namespace pelmora {
namespace {

// Sums over the members of one evaluation, each kept in single precision.
struct Accumulators {
    float prediction_sum = 0.0F;
    float error_bar_square_sum = 0.0F;
    float deviation_square_sum = 0.0F;

    // Each step computes in double but rounds the sum back to float, so the last digits depend on
    // the order of the members; keeping the sums in double would change results.
    void add(const Answer& a, float target) {
        const double p = a.prediction;
        const double b = a.error_bar;
        const double miss = p - static_cast<double>(target);
        prediction_sum = static_cast<float>(static_cast<double>(prediction_sum) + p);
        error_bar_square_sum = static_cast<float>(static_cast<double>(error_bar_square_sum) + b * b);
        deviation_square_sum =
            static_cast<float>(static_cast<double>(deviation_square_sum) + miss * miss);
    }
};

// With predictions 1 and 3, target 2 and zero error bars, mean_miss gives 0 because the misses
// cancel in the mean, while the other formula gives sqrt((1 + 1) / 2) = 1. members must not be
// zero.
double combined_error(ErrorFormula formula, const Accumulators& sums, double mean, float target,
                      double members) {
    const double mean_square_bar = static_cast<double>(sums.error_bar_square_sum) / members;
    if (formula == ErrorFormula::mean_miss) {
        const double miss = mean - static_cast<double>(target);
        return std::sqrt(miss * miss + mean_square_bar);
    }
    return std::sqrt(mean_square_bar + static_cast<double>(sums.deviation_square_sum) / members);
}

// The console lines of every evaluation are many: they are put together
// without printf (same bytes) in one buffer kept for the whole run.
TextLine& console_line() {
    static thread_local TextLine line;
    return line;
}

// Ends a console line: written now, or kept with the lines before it while
// the console is gathered.
void end_line(State& s, TextLine& line) {
    if (!s.gather_console) line.write_to(s.out);
}

// Gathered lines are written once this much is waiting.
constexpr std::size_t gathered_bytes = 1 << 20;

}  // namespace

void CommitteeBackend::prepare_input(const State& s) { write_norm_test_in(s); }

int predictor_number(const std::string& weight_file) {
    // A name shorter than three characters yields 0 - 96 = -96 instead of reading past its end.
    const char third = weight_file.size() > 2 ? weight_file[2] : '\0';
    return static_cast<int>(static_cast<signed char>(third)) - 96;
}

void apply(State& s, int p, int i) {
    const float* genes = s.pop.at(p, i);
    std::copy(genes, genes + s.SIZE, s.w1.begin());
}

void net(State& s, int p, int i) {
    TextLine& line = console_line();
    end_line(s, line << "Calling net with p=" << p << " and i=" << i << "\n");
    s.committee.prepare_input(s);
    // The reference lasts only until the next list_members call, so the loop below must not list
    // again.
    const std::vector<std::string>& members = s.committee.list_members();
    Accumulators sums;
    for (std::size_t m = 1; m <= members.size(); ++m) {
        const std::string& member = members[m - 1];
        const Answer a = s.committee.run_member(member, predictor_number(member));
        // Labels start at 2: the first member prints as "res2 err2".
        const int shown = static_cast<int>(m + 1);
        line << "res" << shown << " err" << shown << " " << static_cast<double>(a.prediction) << " "
             << static_cast<double>(a.error_bar) << "\nIndices " << p << " " << i << "\n";
        end_line(s, line);
        sums.add(a, s.target_0);
    }
    end_line(s, line << "thisisp " << p << " " << i << "\n");
    const auto count = static_cast<double>(members.size());
    s.result(p, i) = static_cast<double>(sums.prediction_sum) / count;
    s.error(p, i) = combined_error(s.variant.error_formula, sums, s.result(p, i), s.target_0, count);
    ++s.e;
    line << "error[p][i] is " << s.error(p, i) << "\n\n\n-----------> sum " << s.e << "\n";
    end_line(s, line << "In net() error is " << s.error(p, i) << " res is " << s.result(p, i) << "\n\n");
}

float check_performance(State& s, int p, int i) {
    net(s, p, i);
    // The error is narrowed to float before the division, so 0.25 scores 4 and a smaller error
    // scores higher.
    const auto error = static_cast<float>(s.error(p, i));
    const float score = 1.0F / error;
    end_line(s, console_line() << "Answer is " << s.result(p, i) << " and target is "
                               << static_cast<double>(s.target_1) << "\nscore_value is: " << static_cast<double>(score)
                               << "\n");
    return score;
}

void calc_score(State& s) {
    if (s.pass_scorer) {
        s.pass_scorer->score_pass(s);
        return;
    }
    score_one_by_one(s);
}

void score_one_by_one(State& s) {
    TextLine& line = console_line();
    try {
        for (int p = 0; p < s.variant.POPS; ++p) {
            for (int i = 0; i < s.variant.CHROMOS; ++i) {
                // Prints the score from before this evaluation, so it must precede the assignment
                // below.
                end_line(s, line << "Here is scorecalc for pop " << p << " gene " << i << ": " << s.score(p, i)
                                 << "\n\n");
                apply(s, p, i);
                s.score(p, i) = check_performance(s, p, i);
                end_line(s, line << "Here is scorecc2 for pop " << p << " gene " << i << ": " << s.score(p, i)
                                 << "\n\nRead " << s.result(p, i) << " " << s.error(p, i) << "\n");
                // Checked once per chromosome, so the buffer can pass the limit by one
                // chromosome's output.
                if (line.size() >= gathered_bytes) line.write_to(s.out);
            }
        }
    } catch (...) {
        // The lines up to the failure, as if each had been written at once.
        line.write_to(s.out);
        throw;
    }
    // Writes the gathered remainder that never reached the limit.
    line.write_to(s.out);
}

}  // namespace pelmora
