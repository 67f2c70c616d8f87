/*
 * Computes the Gaussian posterior of the weights in a linear regression, either for given
 * precisions or with both precisions estimated from the data. The nested vectors become Eigen
 * matrices on entry and turn back into vectors on exit. In between, the data are reduced once to a
 * few products, and each solve works from those, so a further round costs the same however many
 * rows there are. A precision matrix that cannot be factorised ends the fit with an exception.
 */
#include "committee/bayesian_fit.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pelmora::tools {

namespace {

// The first row sets the column count, so the other rows must be at least as long. An empty outer
// vector gives a 0 by 0 matrix.
Eigen::MatrixXd to_eigen(const Matrix& a) {
    const auto rows = static_cast<Eigen::Index>(a.size());
    const Eigen::Index columns = rows == 0 ? 0 : static_cast<Eigen::Index>(a[0].size());
    Eigen::MatrixXd m(rows, columns);
    for (Eigen::Index i = 0; i < rows; ++i)
        for (Eigen::Index j = 0; j < columns; ++j) m(i, j) = a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    return m;
}

Matrix from_eigen(const Eigen::MatrixXd& m) {
    Matrix a(static_cast<std::size_t>(m.rows()), std::vector<double>(static_cast<std::size_t>(m.cols())));
    for (Eigen::Index i = 0; i < m.rows(); ++i)
        for (Eigen::Index j = 0; j < m.cols(); ++j) a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = m(i, j);
    return a;
}

std::vector<double> from_eigen(const Eigen::VectorXd& v) {
    return {v.data(), v.data() + v.size()};
}

// LLT reports failure through info() and does not throw, so without this check a broken factor
// would reach solve() or matrixL().
Eigen::LLT<Eigen::MatrixXd> factorised(const Eigen::MatrixXd& a) {
    Eigen::LLT<Eigen::MatrixXd> llt(a);
    if (llt.info() != Eigen::Success) throw std::domain_error("matrix is not positive definite");
    return llt;
}

}  // namespace

Matrix cholesky(const Matrix& a) {
    return from_eigen(Eigen::MatrixXd(factorised(to_eigen(a)).matrixL()));
}

namespace {

// F^T F, F^T t and t^T t: all that the fit needs from the data.
struct NormalEquations {
    Eigen::MatrixXd gram;
    Eigen::VectorXd moment;
    double target_square = 0.0;
    double count = 0.0;
};

NormalEquations normal_equations(const Matrix& features, const std::vector<double>& targets) {
    const Eigen::MatrixXd f = to_eigen(features);
    // Needs one target per feature row, otherwise F^T t has mismatched sizes.
    const Eigen::VectorXd t = Eigen::Map<const Eigen::VectorXd>(targets.data(), static_cast<Eigen::Index>(targets.size()));
    return {f.transpose() * f, f.transpose() * t, t.squaredNorm(), static_cast<double>(targets.size())};
}

struct Solution {
    Eigen::VectorXd mean;
    Eigen::MatrixXd covariance;
    double alpha = 0.0;
    double beta = 0.0;
};

Solution solve(const NormalEquations& eq, double alpha, double beta) {
    const Eigen::Index m = eq.moment.size();
    // A positive alpha lifts the whole diagonal, which keeps the matrix positive definite even
    // when F^T F is singular, as with more features than rows.
    const Eigen::MatrixXd precision = beta * eq.gram + alpha * Eigen::MatrixXd::Identity(m, m);
    Solution result;
    // Solving against the identity gives the full inverse. It is needed itself, for its trace in
    // the evidence updates and as the returned covariance.
    result.covariance = factorised(precision).solve(Eigen::MatrixXd::Identity(m, m));
    result.mean = result.covariance * (beta * eq.moment);
    result.alpha = alpha;
    result.beta = beta;
    return result;
}

// |t - F w|^2 = t^T t - 2 w^T F^T t + w^T F^T F w, kept above rounding noise
// so that an exact fit cannot make the noise precision infinite.
double squared_residual(const NormalEquations& eq, const Eigen::VectorXd& w) {
    const double sum = eq.target_square - 2 * w.dot(eq.moment) + w.dot(eq.gram * w);
    return std::max(sum, 1e-12 * eq.target_square);
}

Posterior as_posterior(const Solution& s) {
    return {from_eigen(s.mean), from_eigen(s.covariance), s.alpha, s.beta};
}

}  // namespace

Posterior posterior(const Matrix& features, const std::vector<double>& targets, double alpha, double beta) {
    return as_posterior(solve(normal_equations(features, targets), alpha, beta));
}

Posterior fit_with_evidence(const Matrix& features, const std::vector<double>& targets) {
    constexpr int rounds = 60;
    const NormalEquations eq = normal_equations(features, targets);
    // The start assumes a noise deviation of 0.1, since 1 / sqrt(100) = 0.1, and weights of unit
    // variance.
    Solution fit = solve(eq, 1.0, 100.0);
    for (int round = 0; round < rounds; ++round) {
        // gamma: how many weights the data determine well.
        const double gamma = static_cast<double>(fit.mean.size()) - fit.alpha * fit.covariance.trace();
        // Both new precisions are computed from the old fit before it is replaced. With 60
        // weights, alpha 2 and a covariance trace of 5, gamma is 60 - 10 = 50; 2000 rows then give
        // beta = 1950 / residual and alpha = 50 / |w|^2.
        fit = solve(eq, gamma / fit.mean.squaredNorm(), (eq.count - gamma) / squared_residual(eq, fit.mean));
    }
    return as_posterior(fit);
}

}  // namespace pelmora::tools
