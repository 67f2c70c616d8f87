#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "committee/fit_data.hpp"
#include "committee/network_training.hpp"

namespace pelmora::tools {

struct FitSettings {
    int members = 6;
    int folds = 5;
    std::uint64_t seed = 1;
    unsigned jobs = 1;
    std::vector<int> hidden_sizes{2, 3, 4, 5, 6};
    int tries = 10;  // seeds per hidden size
};

// Bounds of every input and of the target, as the committee files hold them
// (single precision for the table, as the search reads it).
struct Scaling {
    std::vector<float> low, high;  // per input of the data
    double target_low = 0.0, target_high = 1.0;
};

// A prediction in the property's units.
struct RealPrediction {
    double value = 0.0;
    double error_bar = 0.0;
};

struct CandidateResult {
    int hidden = 0;
    std::uint64_t seed = 0;
    std::vector<RealPrediction> cross_validated;  // per row, from the fold that held it out
    double log_error = 0.0;  // mean negative log predictive density per row
    double rmse = 0.0;
    std::vector<double> fold_evidence;  // per fold, on its training rows
    double evidence = 0.0;              // on all rows
};

struct CommitteeFit {
    std::vector<int> folds;                  // per row
    std::vector<CandidateResult> candidates;  // every size and seed, in order
    std::vector<std::size_t> chosen;          // the members, highest evidence first
    std::vector<TrainedNetwork> members;      // trained on all rows
    std::vector<RealPrediction> cross_validated;  // the committee's, per row
};

// Samples in normalised units: inputs with the table's bounds, targets with
// the property's.
Samples normalised_samples(const FitData& data, const Scaling& scaling, const std::vector<std::size_t>& rows);

// A committee's answer from its members' answers: the mean prediction, and
// an error bar that holds the members' own error bars and their spread.
RealPrediction combined(const std::vector<RealPrediction>& answers);

// Trains every candidate on every fold's training rows and on all rows. The
// members are the candidates of highest evidence on all rows; the committee's
// cross-validated answer for a held-out row comes from the candidates of
// highest evidence on its fold's training rows, so the held-out rows play no
// part in choosing the members that predict them. `progress` hears of every
// finished network (done, all).
CommitteeFit fit_committee(const FitData& data, const Scaling& scaling, const FitSettings& settings,
                           const std::string& path, const std::function<void(std::size_t, std::size_t)>& progress);

}  // namespace pelmora::tools
