/*
 * Trains many candidate networks in parallel and forms a committee from those of highest evidence.
 * Each candidate is trained once per fold without that fold's rows and once on all rows; the first
 * kind gives cross-validated predictions, the second the final members. Worker threads write into
 * result slots sized beforehand, and scoring and selection start only after all threads have
 * joined. The selection runs once for the final members and again for each fold, so the
 * cross-validated committee can differ from the final one.
 */
#include "committee/committee_fit.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <numbers>
#include <thread>

#include "base/normalised_units.hpp"
#include "common/input_error.hpp"

namespace pelmora::tools {

// Row k of the result is data row rows[k]. Callers that map predictions back to data rows depend
// on this order.
Samples normalised_samples(const FitData& data, const Scaling& scaling, const std::vector<std::size_t>& rows) {
    const auto inputs = static_cast<Eigen::Index>(scaling.low.size());
    Samples samples{Eigen::MatrixXd(static_cast<Eigen::Index>(rows.size()), inputs),
                    Eigen::VectorXd(static_cast<Eigen::Index>(rows.size()))};
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto n = static_cast<Eigen::Index>(k);
        for (Eigen::Index i = 0; i < inputs; ++i) {
            const auto c = static_cast<std::size_t>(i);
            samples.inputs(n, i) = normalised(data.values[rows[k]][c], scaling.low[c], scaling.high[c]);
        }
        // Maps the target bounds to -0.5 and 0.5: with bounds 200 and 600, a target of 500 becomes
        // 300 / 400 - 0.5 = 0.25. The two bounds must differ.
        samples.targets(n) = (data.targets[rows[k]] - scaling.target_low) / (scaling.target_high - scaling.target_low) - 0.5;
    }
    return samples;
}

// The variance is the mean of the members' variances plus the variance of their values. Answers 10
// and 14, each with error bar 3, give mean 12 and variance 9 + 4 = 13, so an error bar of about
// 3.6. The list must not be empty, as its size is a divisor.
RealPrediction combined(const std::vector<RealPrediction>& answers) {
    double mean = 0.0;
    for (const auto& a : answers) mean += a.value;
    mean /= static_cast<double>(answers.size());
    double variance = 0.0;
    for (const auto& a : answers) variance += a.error_bar * a.error_bar + (a.value - mean) * (a.value - mean);
    return {mean, std::sqrt(variance / static_cast<double>(answers.size()))};
}

namespace {

// Runs task(0) ... task(count - 1) on `jobs` threads; every result goes to
// its own slot, so the outcome does not depend on the order they finish.
void run_parallel(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& task,
                  const std::function<void(std::size_t, std::size_t)>& progress, std::size_t& done, std::size_t all) {
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::exception_ptr fault;
    const auto work = [&] {
        // The atomic increment hands each index to exactly one thread.
        for (std::size_t k; (k = next++) < count;) {
            try {
                task(k);
            } catch (...) {
                // Only the first exception is kept; one that left a thread function would end the
                // program. This guard is released at the end of the catch block, before the same
                // mutex is locked again below.
                const std::scoped_lock guard(lock);
                if (!fault) fault = std::current_exception();
                // Stops the handing out of further tasks; those already running still finish.
                next = count;
            }
            // The lock covers both the counter and the callback, so progress is never called by
            // two threads at once and sees done rise by one each time.
            const std::scoped_lock guard(lock);
            if (progress) progress(++done, all);
        }
    };
    std::vector<std::thread> threads;
    // The calling thread works too, so 4 jobs start 3 extra threads. Zero jobs counts as one, and
    // no more threads start than there are tasks.
    for (unsigned j = 1; j < std::max(jobs, 1U) && j < count; ++j) threads.emplace_back(work);
    work();
    for (auto& thread : threads) thread.join();
    // Rethrown only after the joins, because the workers use this function's local variables.
    if (fault) std::rethrow_exception(fault);
}

// Undoes the target scaling of normalised_samples. With bounds 200 and 600, 0.25 becomes 500 and
// an error bar of 0.1 becomes 40; the shift does not affect the error bar.
RealPrediction in_real_units(const Prediction& p, const Scaling& scaling) {
    const double span = scaling.target_high - scaling.target_low;
    return {(p.value + 0.5) * span + scaling.target_low, p.error_bar * std::fabs(span)};
}

// Negative log density of a normal distribution. The first term charges for wide error bars, the
// second for misses that are large against the error bar, which must not be zero.
double log_error(const RealPrediction& p, double measured) {
    const double variance = p.error_bar * p.error_bar;
    const double d = measured - p.value;
    return 0.5 * std::log(2 * std::numbers::pi * variance) + d * d / (2 * variance);
}

// Summarises a candidate's held-out predictions. Neither figure takes part in choosing members,
// which goes by evidence alone.
void score(CandidateResult& candidate, const FitData& data) {
    double log_sum = 0.0, square_sum = 0.0;
    for (std::size_t r = 0; r < data.targets.size(); ++r) {
        log_sum += log_error(candidate.cross_validated[r], data.targets[r]);
        const double d = data.targets[r] - candidate.cross_validated[r].value;
        square_sum += d * d;
    }
    const auto n = static_cast<double>(data.targets.size());
    candidate.log_error = log_sum / n;
    candidate.rmse = std::sqrt(square_sum / n);
}

// Gives the fold's own rows when `in` is true and all the others when it is false. The ascending
// order lets separate calls for the same fold be matched by position.
std::vector<std::size_t> rows_where(const std::vector<int>& folds, int fold, bool in) {
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < folds.size(); ++r)
        if ((folds[r] == fold) == in) rows.push_back(r);
    return rows;
}

// Sizes are 1000 apart, so seeds stay distinct for up to 1000 tries per size. Seed 1, size 3,
// attempt 2 gives 1000003 + 3000 + 2 = 1003005.
std::uint64_t candidate_seed(std::uint64_t seed, int hidden, int attempt) {
    return seed * 1000003 + static_cast<std::uint64_t>(hidden) * 1000 + static_cast<std::uint64_t>(attempt);
}

// The per-row and per-fold vectors get their full length here, so that parallel tasks can assign
// elements without resizing a shared vector.
std::vector<CandidateResult> candidates_of(const FitSettings& settings, std::size_t rows) {
    std::vector<CandidateResult> candidates;
    for (int hidden : settings.hidden_sizes)
        for (int attempt = 0; attempt < settings.tries; ++attempt)
            candidates.push_back({hidden, candidate_seed(settings.seed, hidden, attempt),
                                  std::vector<RealPrediction>(rows), 0.0, 0.0,
                                  std::vector<double>(static_cast<std::size_t>(settings.folds)), 0.0});
    return candidates;
}

// The `count` candidates of highest evidence, highest first; an evidence
// that is not a number comes last. Evidence is compared to 0.01 (a factor
// 1.01 in probability): candidates that found the same network from other
// seeds differ only in the last digits, which also vary between processors
// (glibc's tanh), so among them the earlier candidate comes first.
std::vector<std::size_t> highest(const std::vector<CandidateResult>& candidates, std::size_t count,
                                 const std::function<double(const CandidateResult&)>& evidence) {
    // Evidences 12.341 and 12.338 both round to key 1234 and count as equal. Replacing NaN also
    // matters for the sort, whose comparison would not be a valid ordering with NaN keys.
    std::vector<double> key;
    for (const auto& c : candidates)
        key.push_back(std::isnan(evidence(c)) ? -HUGE_VAL : std::round(evidence(c) / 0.01));
    std::vector<std::size_t> order(candidates.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    // The sort must be stable, since that is what keeps the earlier candidate first among equal
    // keys.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key[a] > key[b]; });
    order.resize(count);
    return order;
}

}  // namespace

CommitteeFit fit_committee(const FitData& data, const Scaling& scaling, const FitSettings& settings,
                           const std::string& path, const std::function<void(std::size_t, std::size_t)>& progress) {
    CommitteeFit fit;
    fit.folds = grouped_folds(data, settings.folds, settings.seed, path);
    fit.candidates = candidates_of(settings, data.targets.size());
    // Checked before any training: highest() resizes its list to the member count, and growing it
    // would add index 0 again instead of real choices.
    if (fit.candidates.size() < static_cast<std::size_t>(settings.members))
        throw InputError("--members " + std::to_string(settings.members) + " is more than the " +
                         std::to_string(fit.candidates.size()) + " candidate networks");
    const auto folds = static_cast<std::size_t>(settings.folds);
    const auto members = static_cast<std::size_t>(settings.members);
    // Built before the threads start and only read by them. training gets one entry more than
    // held_out: the full data, at index folds.
    std::vector<Samples> training, held_out;
    for (int f = 0; f < settings.folds; ++f) {
        training.push_back(normalised_samples(data, scaling, rows_where(fit.folds, f, false)));
        held_out.push_back(normalised_samples(data, scaling, rows_where(fit.folds, f, true)));
    }
    std::vector<std::size_t> every_row(data.targets.size());
    for (std::size_t r = 0; r < every_row.size(); ++r) every_row[r] = r;
    training.push_back(normalised_samples(data, scaling, every_row));

    // Task k trains candidate k / (folds + 1) on fold k % (folds + 1)'s
    // training rows, the last "fold" being all rows.
    std::vector<TrainedNetwork> on_all_rows(fit.candidates.size());
    const std::size_t all = fit.candidates.size() * (folds + 1);
    std::size_t done = 0;
    run_parallel(
        all, settings.jobs,
        [&](std::size_t task) {
            // With 5 folds, task 13 is candidate 2 on fold 1, and task 17 is candidate 2 on all
            // rows.
            const std::size_t c = task / (folds + 1), f = task % (folds + 1);
            CandidateResult& candidate = fit.candidates[c];
            TrainedNetwork network = train_network(training[f], candidate.hidden, candidate.seed);
            if (f == folds) {
                candidate.evidence = network.log_evidence;
                on_all_rows[c] = std::move(network);
                return;
            }
            candidate.fold_evidence[f] = network.log_evidence;
            // The same call built held_out[f], so position k means the same data row in both. A
            // data row has a single fold number, so tasks write to different elements and need no
            // lock.
            const auto rows = rows_where(fit.folds, static_cast<int>(f), true);
            for (std::size_t k = 0; k < rows.size(); ++k)
                candidate.cross_validated[rows[k]] = in_real_units(
                    predict(network, held_out[f].inputs.row(static_cast<Eigen::Index>(k)).transpose()), scaling);
        },
        progress, done, all);
    for (auto& candidate : fit.candidates) score(candidate, data);

    fit.chosen = highest(fit.candidates, members, [](const CandidateResult& c) { return c.evidence; });
    // Keeps members[m] paired with candidates[chosen[m]], which the code that writes the member
    // files relies on.
    for (std::size_t c : fit.chosen) fit.members.push_back(on_all_rows[c]);
    std::vector<std::vector<std::size_t>> chosen_in_fold;
    for (std::size_t f = 0; f < folds; ++f)
        chosen_in_fold.push_back(
            highest(fit.candidates, members, [f](const CandidateResult& c) { return c.fold_evidence[f]; }));
    for (std::size_t r = 0; r < data.targets.size(); ++r) {
        std::vector<RealPrediction> answers;
        // The members come from the ranking of the fold that held row r out, so the networks
        // answering here were not trained on it.
        for (std::size_t c : chosen_in_fold[static_cast<std::size_t>(fit.folds[r])])
            answers.push_back(fit.candidates[c].cross_validated[r]);
        fit.cross_validated.push_back(combined(answers));
    }
    return fit;
}

}  // namespace pelmora::tools
