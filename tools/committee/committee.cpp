#include "committee/committee.hpp"

#include <algorithm>
#include <cmath>

#include "committee/property_model.hpp"
#include "committee/sampling.hpp"
#include "common/input_error.hpp"
#include "network/network_files.hpp"

namespace pelmora::tools {

using namespace pelmora::network;

namespace {

// Roughly normal with unit variance: a sum of four uniforms.
double unit_noise(Draws& draws) {
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) sum += draws.symmetric();
    return sum * std::sqrt(3.0) / 2;
}

void add_point(TrainingSet& training, const ValuesTable& table, const PropertyScale& scale, const PropertyModel& model,
               const std::vector<double>& genes, double noise) {
    const TablePoint point = encode(table, genes);
    const double strength = model.value(table, point.real) + noise;
    training.inputs.push_back(point.inputs);
    training.targets.push_back((strength - scale.low) / (scale.high - scale.low) - 0.5);
}

}  // namespace

TrainingSet sample_training_set(const ValuesTable& table, const PropertyScale& scale, const CommitteeSettings& settings) {
    const PropertyModel& model = *settings.model;
    model.check_covers(table);
    Draws draws(settings.seed);
    TrainingSet training;
    for (int k = 0; k < settings.points_within_bounds; ++k) {
        const auto genes = genes_within_bounds(table, draws);
        add_point(training, table, scale, model, genes, settings.measurement_noise * unit_noise(draws));
    }
    training.within_bounds = training.inputs.size();
    for (int k = 0; k < settings.points_like_search; ++k) {
        const auto genes = genes_like_fresh_chromosome(table, draws);
        add_point(training, table, scale, model, genes, settings.measurement_noise * unit_noise(draws));
    }
    return training;
}

namespace {

struct InputSpread {
    std::vector<double> centre;
    std::vector<double> deviation;
};

// Median and a robust spread, the interquartile range over 1.35 (the
// standard deviation for normal data), of every input over the points from
// `first` to `last`: the few far-out ratios of near-zero carbon must not
// flatten the scale of all the others.
InputSpread input_spread(const Matrix& inputs, std::size_t first, std::size_t last) {
    InputSpread spread;
    for (std::size_t i = 0; i < inputs[0].size(); ++i) {
        std::vector<double> column;
        for (std::size_t k = first; k < last; ++k) column.push_back(inputs[k][i]);
        std::sort(column.begin(), column.end());
        const auto quantile = [&](double q) { return column[static_cast<std::size_t>(q * static_cast<double>(column.size() - 1))]; };
        spread.centre.push_back(quantile(0.5));
        spread.deviation.push_back((quantile(0.75) - quantile(0.25)) / 1.35);
    }
    return spread;
}

std::vector<std::size_t> varying_inputs(const InputSpread& spread) {
    std::vector<std::size_t> inputs;
    for (std::size_t i = 0; i < spread.deviation.size(); ++i)
        if (spread.deviation[i] > 1e-12) inputs.push_back(i);
    return inputs;
}

// A unit on the given inputs: weights uniform in +-gain/spread, so that each
// input moves the summed input by about the same amount, with the bias
// centring the unit on the median input, give or take one.
std::vector<double> random_unit(const InputSpread& spread, const std::vector<std::size_t>& inputs, Draws& draws) {
    const double gain = 1.5 * std::sqrt(3.0 / static_cast<double>(std::max<std::size_t>(inputs.size(), 1)));
    std::vector<double> unit(spread.centre.size() + 1, 0.0);
    unit[0] = draws.symmetric();
    for (std::size_t i : inputs) {
        const double w = gain * draws.symmetric() / spread.deviation[i];
        unit[i + 1] = w;
        unit[0] -= w * spread.centre[i];
    }
    return unit;
}

// Compositions within the bounds and those the search draws differ by orders
// of magnitude. A third of the units look at all inputs on the scale of the
// bounds, a third at all inputs on the scale of the search, and a third at a
// single input on the scale of the bounds: these tell far-out compositions
// with a share near zero, where the model still changes, from the rest.
std::vector<std::vector<double>> random_hidden_layer(const TrainingSet& training, int hidden, Draws& draws) {
    const InputSpread within = input_spread(training.inputs, 0, training.within_bounds);
    const InputSpread searched = input_spread(training.inputs, training.within_bounds, training.inputs.size());
    const auto all_within = varying_inputs(within);
    const auto all_searched = varying_inputs(searched);
    std::vector<std::vector<double>> units;
    for (int j = 0; j < hidden; ++j) {
        if (j % 3 == 0) units.push_back(random_unit(within, all_within, draws));
        else if (j % 3 == 1) units.push_back(random_unit(searched, all_searched, draws));
        else {
            const std::size_t pick = static_cast<std::size_t>(draws.uniform() * static_cast<double>(all_within.size()));
            units.push_back(random_unit(within, {all_within[pick]}, draws));
        }
    }
    return units;
}

}  // namespace

Member fit_member(const TrainingSet& training, int hidden, std::uint64_t seed) {
    Draws draws(seed);
    Member member;
    member.hidden = random_hidden_layer(training, hidden, draws);
    Matrix features;
    for (const auto& x : training.inputs) features.push_back(hidden_activations(member, x));
    const Posterior fit = fit_with_evidence(features, training.targets);
    member.output = fit.mean;
    member.noise = 1 / std::sqrt(fit.beta);
    member.factor = cholesky(fit.covariance);
    for (std::size_t i = 0; i < member.factor.size(); ++i) member.factor[i].resize(i + 1);
    return member;
}

namespace {

std::string member_name(int m) {
    return std::string("_w") + static_cast<char>('a' + m) + "f";
}

std::uint64_t member_seed(const CommitteeSettings& settings, int m) {
    return settings.seed * 1000 + static_cast<std::uint64_t>(m) + 1;
}

void check_bounds(const ValuesTable& table) {
    for (const auto& row : table.rows)
        if (!(row.high > row.low))
            fail_at(table.path, row.line, "row '" + row.name + "' needs an upper bound above its lower bound");
}

}  // namespace

std::vector<CommitteeFile> build_committee(const ValuesTable& table, const CommitteeSettings& settings) {
    check_bounds(table);
    const PropertyModel& model = *settings.model;
    const PropertyScale scale{table.rows.size(), model.low, model.high};
    const TrainingSet training = sample_training_set(table, scale, settings);
    const std::string origin = std::string(model.description) + ", made by pelmora-committee.";
    std::vector<CommitteeFile> files{
        {"spec1.t1", format_scale(scale, origin + "\nProperty: " + model.property + ".")}};
    for (int m = 0; m < settings.members; ++m) {
        const Member member = fit_member(training, settings.hidden, member_seed(settings, m));
        const std::string note = origin + "\nMember " + std::to_string(m + 1) + " of " + std::to_string(settings.members) +
                                 ", seed " + std::to_string(member_seed(settings, m)) + ".";
        files.push_back({member_name(m), format_weights(member, note)});
        files.push_back({member_name(m) + ".lu", format_factor(member, note)});
    }
    return files;
}

}  // namespace pelmora::tools
