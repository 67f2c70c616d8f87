#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

namespace pelmora::tools {

// Rows to learn from, both sides in normalised units: one row of inputs per
// measurement and its target.
struct Samples {
    Eigen::MatrixXd inputs;
    Eigen::VectorXd targets;
};

// A network of one tanh hidden layer trained the Bayesian way: the weights
// maximise the posterior, the weight-decay constants (one per input's
// weights, one for the hidden biases, one for the output bias, one for the
// output weights) and the noise precision come from the evidence (MacKay's
// re-estimation).
struct TrainedNetwork {
    Eigen::MatrixXd hidden;         // row j: bias of unit j, then one weight per input
    Eigen::VectorXd output;         // output bias, then one weight per unit
    Eigen::MatrixXd output_factor;  // lower F, F F^T the posterior covariance of `output`
    double noise = 0.0;             // 1 / sqrt(noise precision)
    std::vector<double> decay;      // per input, then hidden biases, output bias, output weights
    double well_determined = 0.0;   // gamma: the number of weights the data fix
    double log_evidence = 0.0;      // ln p(data | hidden size), Gaussian approximation
};

// Deterministic for the same samples, size and seed.
TrainedNetwork train_network(const Samples& samples, int hidden, std::uint64_t seed);

// Prediction and error bar (noise and output-weight uncertainty), normalised
// units, for one row of inputs.
struct Prediction {
    double value = 0.0;
    double error_bar = 0.0;
};
Prediction predict(const TrainedNetwork& network, const Eigen::VectorXd& inputs);

}  // namespace pelmora::tools
