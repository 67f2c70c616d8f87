#include "committee/network_training.hpp"

#include <lbfgs.h>

#include <Eigen/Cholesky>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

namespace pelmora::tools {

namespace {

// The weights as one vector: unit by unit its bias and input weights, then
// the output bias and output weights. Every weight belongs to one group of
// the prior: input i's weights to group i, the hidden biases to group D, the
// output bias to group D + 1, the output weights to group D + 2. The output
// bias has a group of its own because it carries the property's level, which
// says nothing about the size of the output weights.
struct Layout {
    Eigen::Index inputs = 0;
    Eigen::Index hidden = 0;

    Eigen::Index size() const { return hidden * (inputs + 1) + hidden + 1; }
    Eigen::Index output_start() const { return hidden * (inputs + 1); }
    Eigen::Index groups() const { return inputs + 3; }
    Eigen::Index group_of(Eigen::Index k) const {
        if (k == output_start()) return inputs + 1;
        if (k > output_start()) return inputs + 2;
        const Eigen::Index within = k % (inputs + 1);
        return within == 0 ? inputs : within - 1;
    }
};

struct Weights {
    Eigen::MatrixXd hidden;  // H x (D + 1)
    Eigen::VectorXd output;  // H + 1
};

Weights unpack(const Layout& layout, const double* w) {
    Weights weights;
    weights.hidden = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
        w, layout.hidden, layout.inputs + 1);
    weights.output = Eigen::Map<const Eigen::VectorXd>(w + layout.output_start(), layout.hidden + 1);
    return weights;
}

// Activations of every row: N x H.
Eigen::MatrixXd activations(const Weights& weights, const Eigen::MatrixXd& inputs) {
    const Eigen::MatrixXd sums =
        (inputs * weights.hidden.rightCols(inputs.cols()).transpose()).rowwise() +
        weights.hidden.col(0).transpose();
    return sums.array().tanh().matrix();
}

Eigen::VectorXd outputs(const Weights& weights, const Eigen::MatrixXd& h) {
    return (h * weights.output.tail(h.cols())).array() + weights.output(0);
}

// The objective and the prior of one optimisation.
struct Problem {
    const Samples& samples;
    Layout layout;
    Eigen::VectorXd decay_per_weight;
    double precision = 1.0;
};

// beta/2 |y - t|^2 + sum alpha_k w_k^2 / 2, and its gradient by back-propagation.
double objective(const Problem& p, const double* w, double* gradient) {
    const Weights weights = unpack(p.layout, w);
    const Eigen::MatrixXd h = activations(weights, p.samples.inputs);
    const Eigen::VectorXd residual = outputs(weights, h) - p.samples.targets;
    const Eigen::Map<const Eigen::VectorXd> all(w, p.layout.size());
    Eigen::Map<Eigen::VectorXd> g(gradient, p.layout.size());
    // Back-propagated error of every unit and row: r_n v_j (1 - h_nj^2).
    const Eigen::MatrixXd delta = ((residual * weights.output.tail(p.layout.hidden).transpose()).array() *
                                   (1 - h.array().square()))
                                      .matrix();
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> hidden_gradient(p.layout.hidden,
                                                                                         p.layout.inputs + 1);
    hidden_gradient.col(0) = delta.colwise().sum().transpose();
    hidden_gradient.rightCols(p.layout.inputs) = delta.transpose() * p.samples.inputs;
    g.head(p.layout.output_start()) =
        Eigen::Map<const Eigen::VectorXd>(hidden_gradient.data(), p.layout.output_start());
    g(p.layout.output_start()) = residual.sum();
    g.tail(p.layout.hidden) = h.transpose() * residual;
    g = p.precision * g + p.decay_per_weight.cwiseProduct(all);
    return 0.5 * p.precision * residual.squaredNorm() + 0.5 * all.dot(p.decay_per_weight.cwiseProduct(all));
}

lbfgsfloatval_t evaluate_objective(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, int, lbfgsfloatval_t) {
    return objective(*static_cast<const Problem*>(instance), x, g);
}

void minimise(const Problem& problem, Eigen::VectorXd& w, int iterations) {
    const int n = static_cast<int>(w.size());
    lbfgsfloatval_t* x = lbfgs_malloc(n);
    if (!x) throw std::bad_alloc();
    std::copy(w.data(), w.data() + n, x);
    lbfgs_parameter_t parameters;
    lbfgs_parameter_init(&parameters);
    parameters.max_iterations = iterations;
    parameters.epsilon = 1e-7;
    parameters.past = 10;
    parameters.delta = 1e-10;
    lbfgsfloatval_t value = 0;
    // Any end (converged, iteration limit, a line search that cannot improve)
    // leaves the best weights found in x.
    lbfgs(n, x, &value, evaluate_objective, nullptr, const_cast<Problem*>(&problem), &parameters);
    std::copy(x, x + n, w.data());
    lbfgs_free(x);
}

// d y_n / d w for every row: N x W, the Jacobian of the Gauss-Newton Hessian.
Eigen::MatrixXd jacobian(const Layout& layout, const Weights& weights, const Eigen::MatrixXd& inputs,
                         const Eigen::MatrixXd& h) {
    const Eigen::Index n = inputs.rows();
    Eigen::MatrixXd j(n, layout.size());
    for (Eigen::Index u = 0; u < layout.hidden; ++u) {
        const Eigen::VectorXd slope = weights.output(u + 1) * (1 - h.col(u).array().square()).matrix();
        const Eigen::Index start = u * (layout.inputs + 1);
        j.col(start) = slope;
        for (Eigen::Index i = 0; i < layout.inputs; ++i) j.col(start + 1 + i) = slope.cwiseProduct(inputs.col(i));
    }
    j.col(layout.output_start()).setOnes();
    j.rightCols(layout.hidden) = h;
    return j;
}

// A: the Gauss-Newton Hessian of the objective, beta J^T J + diag(alpha).
Eigen::MatrixXd posterior_hessian(const Problem& problem, const Weights& weights, const Eigen::MatrixXd& h) {
    const Eigen::MatrixXd j = jacobian(problem.layout, weights, problem.samples.inputs, h);
    Eigen::MatrixXd hessian = problem.precision * (j.transpose() * j);
    hessian.diagonal() += problem.decay_per_weight;
    return hessian;
}

Eigen::VectorXd per_weight(const Layout& layout, const std::vector<double>& decay) {
    Eigen::VectorXd d(layout.size());
    for (Eigen::Index k = 0; k < layout.size(); ++k) d(k) = decay[static_cast<std::size_t>(layout.group_of(k))];
    return d;
}

// MacKay's updates: gamma_c = k_c - alpha_c trace_c(A^-1), alpha_c =
// gamma_c / |w_c|^2, beta = (N - gamma) / |y - t|^2, with A the
// Gauss-Newton Hessian of the objective.
double re_estimate(Problem& problem, std::vector<double>& decay, const Eigen::VectorXd& w) {
    const Layout& layout = problem.layout;
    const Weights weights = unpack(layout, w.data());
    const Eigen::MatrixXd h = activations(weights, problem.samples.inputs);
    const Eigen::MatrixXd hessian = posterior_hessian(problem, weights, h);
    const Eigen::VectorXd inverse_diagonal =
        hessian.llt().solve(Eigen::MatrixXd::Identity(layout.size(), layout.size())).diagonal();
    std::vector<double> gamma(decay.size(), 0.0), square(decay.size(), 0.0);
    for (Eigen::Index k = 0; k < layout.size(); ++k) {
        const auto c = static_cast<std::size_t>(layout.group_of(k));
        gamma[c] += 1 - decay[c] * inverse_diagonal(k);
        square[c] += w(k) * w(k);
    }
    double total = 0.0;
    for (std::size_t c = 0; c < decay.size(); ++c) {
        gamma[c] = std::max(gamma[c], 1e-6);
        total += gamma[c];
        decay[c] = std::clamp(gamma[c] / std::max(square[c], 1e-300), 1e-6, 1e8);
    }
    const double rows = static_cast<double>(problem.samples.targets.size());
    const double residual = (outputs(weights, h) - problem.samples.targets).squaredNorm();
    problem.precision = std::clamp(std::max(rows - total, 1.0) / std::max(residual, 1e-12), 1e-3, 1e12);
    problem.decay_per_weight = per_weight(layout, decay);
    return total;
}

// Uniform starting weights: input weights spread the units over the
// normalised range, output weights small.
Eigen::VectorXd initial_weights(const Layout& layout, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    const auto uniform = [&engine] { return static_cast<double>(engine() >> 11) * 0x1p-52 - 1; };  // [-1, 1)
    Eigen::VectorXd w(layout.size());
    const double spread = 3 / std::sqrt(static_cast<double>(std::max<Eigen::Index>(layout.inputs, 1)));
    for (Eigen::Index k = 0; k < layout.size(); ++k) {
        if (k >= layout.output_start()) w(k) = 0.1 * uniform();
        else if (layout.group_of(k) == layout.inputs) w(k) = 0.5 * uniform();
        else w(k) = spread * uniform();
    }
    return w;
}

// ln p(data | alpha, beta, H) in the Gaussian approximation about the
// weights found: -E(w) - ln|A| / 2 + sum_c k_c ln(alpha_c) / 2 + N ln(beta) / 2
// - N ln(2 pi) / 2, plus ln(H! 2^H) for the H! 2^H weight vectors that give
// the same network (units swapped or their signs flipped).
double log_evidence(const Problem& problem, const std::vector<double>& decay, const Eigen::VectorXd& w) {
    const Layout& layout = problem.layout;
    const Weights weights = unpack(layout, w.data());
    const Eigen::MatrixXd h = activations(weights, problem.samples.inputs);
    const Eigen::LLT<Eigen::MatrixXd> factor(posterior_hessian(problem, weights, h));
    const double log_determinant = 2 * factor.matrixLLT().diagonal().array().log().sum();
    const double rows = static_cast<double>(problem.samples.targets.size());
    const double residual = (outputs(weights, h) - problem.samples.targets).squaredNorm();
    double value = -0.5 * problem.precision * residual - 0.5 * w.dot(problem.decay_per_weight.cwiseProduct(w)) -
                   0.5 * log_determinant + 0.5 * rows * std::log(problem.precision / (2 * std::numbers::pi));
    for (Eigen::Index k = 0; k < layout.size(); ++k)
        value += 0.5 * std::log(decay[static_cast<std::size_t>(layout.group_of(k))]);
    for (Eigen::Index u = 1; u <= layout.hidden; ++u) value += std::log(2.0 * static_cast<double>(u));
    return value;
}

Eigen::MatrixXd output_covariance_factor(const Eigen::MatrixXd& h, const Eigen::VectorXd& decay, double precision) {
    Eigen::MatrixXd design(h.rows(), h.cols() + 1);
    design.col(0).setOnes();
    design.rightCols(h.cols()) = h;
    Eigen::MatrixXd a = precision * (design.transpose() * design);
    a.diagonal() += decay;
    const Eigen::MatrixXd covariance = a.llt().solve(Eigen::MatrixXd::Identity(a.rows(), a.cols()));
    Eigen::LLT<Eigen::MatrixXd> factor(covariance);
    if (factor.info() != Eigen::Success) throw std::domain_error("the output-weight covariance is not positive definite");
    return factor.matrixL();
}

}  // namespace

TrainedNetwork train_network(const Samples& samples, int hidden, std::uint64_t seed) {
    constexpr int rounds = 20;
    Problem problem{samples, {samples.inputs.cols(), hidden}, {}, 1.0};
    std::vector<double> decay(static_cast<std::size_t>(problem.layout.groups()), 0.01);
    problem.decay_per_weight = per_weight(problem.layout, decay);
    const double spread = std::max((samples.targets.array() - samples.targets.mean()).square().mean(), 1e-12);
    problem.precision = 100 / spread;
    Eigen::VectorXd w = initial_weights(problem.layout, seed);
    double gamma = 0.0;
    for (int round = 0; round < rounds; ++round) {
        minimise(problem, w, round == 0 ? 1000 : 300);
        gamma = re_estimate(problem, decay, w);
    }
    minimise(problem, w, 300);

    const Weights weights = unpack(problem.layout, w.data());
    TrainedNetwork network;
    network.hidden = weights.hidden;
    network.output = weights.output;
    network.noise = 1 / std::sqrt(problem.precision);
    network.decay = decay;
    network.well_determined = gamma;
    network.log_evidence = log_evidence(problem, decay, w);
    network.output_factor =
        output_covariance_factor(activations(weights, samples.inputs),
                                 problem.decay_per_weight.tail(problem.layout.hidden + 1), problem.precision);
    return network;
}

Prediction predict(const TrainedNetwork& network, const Eigen::VectorXd& inputs) {
    Eigen::VectorXd h(network.output.size());
    h(0) = 1;
    h.tail(network.hidden.rows()) =
        (network.hidden.col(0) + network.hidden.rightCols(inputs.size()) * inputs).array().tanh().matrix();
    const double variance = network.noise * network.noise + (network.output_factor.transpose() * h).squaredNorm();
    return {network.output.dot(h), std::sqrt(variance)};
}

}  // namespace pelmora::tools
