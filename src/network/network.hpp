#pragma once

#include <cstddef>
#include <vector>

#include "predictor/committee.hpp"

namespace pelmora::network {

// Bounds of the property: the network's output is in normalised units
// y = (real - low) / (high - low) - 0.5, like every input.
struct PropertyScale {
    std::size_t inputs = 0;
    double low = 0.0;
    double high = 1.0;
};

// One committee member: inputs -> tanh hidden layer -> one linear output.
struct Member {
    // Row j: the bias of hidden unit j, then its weight for each input.
    std::vector<std::vector<double>> hidden;
    // The output bias, then one weight per hidden unit.
    std::vector<double> output;
    // Noise level of the member, normalised output units.
    double noise = 0.0;
    // Lower triangular F with F F^T the posterior covariance of `output`;
    // row i holds F[i][0..i]. Normalised output units.
    std::vector<std::vector<double>> factor;
};

// A member's answer is the one the programs read from "_out".
using pelmora::Answer;

// (1, h_1, ..., h_H): the bias input followed by the hidden activations.
std::vector<double> hidden_activations(const Member& member, const std::vector<double>& inputs);

// Prediction and error bar in the property's real units, computed in double
// and rounded once to the single precision the programs keep. The error bar is
// sqrt(noise^2 + |F^T h|^2) for the activations h above, in normalised units,
// times the property's span.
Answer evaluate(const PropertyScale& scale, const Member& member, const std::vector<double>& inputs);

}  // namespace pelmora::network
