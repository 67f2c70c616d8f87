#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "committee/bayesian_fit.hpp"
#include "committee/property_model.hpp"
#include "network/network.hpp"
#include "problem/values_table.hpp"

namespace pelmora::tools {

struct CommitteeSettings {
    int members = 6;
    int hidden = 60;
    std::uint64_t seed = 1;
    int points_within_bounds = 1000;
    int points_like_search = 1000;
    double measurement_noise = 6.0;  // property units, added to every training target
    const PropertyModel* model = &steel_yield_strength;
};

struct TrainingSet {
    Matrix inputs;                // normalised, one row per point
    std::vector<double> targets;  // normalised output units
    std::size_t within_bounds = 0;  // the first points, drawn within the bounds
};

// Half of the points lie within the table's bounds; the other half are drawn
// as the search draws fresh chromosomes, so that the committee also knows the
// far-out compositions that a short search explores.
TrainingSet sample_training_set(const ValuesTable& table, const network::PropertyScale& scale, const CommitteeSettings& settings);

// One member: a random tanh hidden layer from `seed`, scaled to the spread of
// every input over the training set, and output weights by Bayesian linear
// regression.
network::Member fit_member(const TrainingSet& training, int hidden, std::uint64_t seed);

struct CommitteeFile {
    std::string name;
    std::string text;
};

// spec1.t1, then every member's weight file (_waf, _wbf, ...) and its ".lu".
std::vector<CommitteeFile> build_committee(const ValuesTable& table, const CommitteeSettings& settings);

}  // namespace pelmora::tools
