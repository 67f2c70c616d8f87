#include "predictor/committee.hpp"

#include <algorithm>
#include <cmath>

#include "predictor/encoding.hpp"

namespace pelmora {
namespace {

// Sums over the members of one evaluation, each kept in single precision.
struct Accumulators {
    float prediction_sum = 0.0F;
    float error_bar_square_sum = 0.0F;
    float deviation_square_sum = 0.0F;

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

double combined_error(ErrorFormula formula, const Accumulators& sums, double mean, float target,
                      double members) {
    const double mean_square_bar = static_cast<double>(sums.error_bar_square_sum) / members;
    if (formula == ErrorFormula::mean_miss) {
        const double miss = mean - static_cast<double>(target);
        return std::sqrt(miss * miss + mean_square_bar);
    }
    return std::sqrt(mean_square_bar + static_cast<double>(sums.deviation_square_sum) / members);
}

}  // namespace

void CommitteeBackend::prepare_input(const State& s) { write_norm_test_in(s); }

int predictor_number(const std::string& weight_file) {
    const char third = weight_file.size() > 2 ? weight_file[2] : '\0';
    return static_cast<int>(static_cast<signed char>(third)) - 96;
}

void apply(State& s, int p, int i) {
    const float* genes = s.pop.at(p, i);
    std::copy(genes, genes + s.SIZE, s.w1.begin());
}

void net(State& s, int p, int i) {
    std::fprintf(s.out, "Calling net with p=%d and i=%d\n", p, i);
    s.committee.prepare_input(s);
    const std::vector<std::string> members = s.committee.list_members();
    Accumulators sums;
    for (std::size_t m = 1; m <= members.size(); ++m) {
        const std::string& member = members[m - 1];
        const Answer a = s.committee.run_member(member, predictor_number(member));
        std::fprintf(s.out, "res%d err%d %f %f\n", static_cast<int>(m + 1), static_cast<int>(m + 1),
                     static_cast<double>(a.prediction), static_cast<double>(a.error_bar));
        std::fprintf(s.out, "Indices %d %d\n", p, i);
        sums.add(a, s.target_0);
    }
    std::fprintf(s.out, "thisisp %d %d\n", p, i);
    const auto count = static_cast<double>(members.size());
    s.result(p, i) = static_cast<double>(sums.prediction_sum) / count;
    s.error(p, i) = combined_error(s.variant.error_formula, sums, s.result(p, i), s.target_0, count);
    std::fprintf(s.out, "error[p][i] is %f\n\n", s.error(p, i));
    ++s.e;
    std::fprintf(s.out, "\n-----------> sum %d\n", s.e);
    std::fprintf(s.out, "In net() error is %f res is %f\n\n", s.error(p, i), s.result(p, i));
}

float check_performance(State& s, int p, int i) {
    net(s, p, i);
    const auto error = static_cast<float>(s.error(p, i));
    std::fprintf(s.out, "Answer is %f and target is %f\n", s.result(p, i),
                 static_cast<double>(s.target_1));
    const float score = 1.0F / error;
    std::fprintf(s.out, "score_value is: %f\n", static_cast<double>(score));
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
    for (int p = 0; p < s.variant.POPS; ++p) {
        for (int i = 0; i < s.variant.CHROMOS; ++i) {
            std::fprintf(s.out, "Here is scorecalc for pop %d gene %d: %f\n\n", p, i, s.score(p, i));
            apply(s, p, i);
            s.score(p, i) = check_performance(s, p, i);
            std::fprintf(s.out, "Here is scorecc2 for pop %d gene %d: %f\n\n", p, i, s.score(p, i));
            std::fprintf(s.out, "Read %f %f\n", s.result(p, i), s.error(p, i));
        }
    }
}

}  // namespace pelmora
