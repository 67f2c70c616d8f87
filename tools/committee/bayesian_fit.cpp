#include "committee/bayesian_fit.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pelmora::tools {

Matrix cholesky(const Matrix& a) {
    const std::size_t n = a.size();
    Matrix l(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            double sum = a[i][j];
            for (std::size_t k = 0; k < j; ++k) sum -= l[i][k] * l[j][k];
            if (i == j) {
                if (!(sum > 0)) throw std::domain_error("matrix is not positive definite");
                l[i][i] = std::sqrt(sum);
            } else {
                l[i][j] = sum / l[j][j];
            }
        }
    }
    return l;
}

namespace {

// Solves L L^T x = b for the Cholesky factor L.
std::vector<double> solve_with_factor(const Matrix& l, std::vector<double> b) {
    const std::size_t n = l.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < i; ++k) b[i] -= l[i][k] * b[k];
        b[i] /= l[i][i];
    }
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t k = i + 1; k < n; ++k) b[i] -= l[k][i] * b[k];
        b[i] /= l[i][i];
    }
    return b;
}

}  // namespace

Matrix inverse_spd(const Matrix& a) {
    const Matrix l = cholesky(a);
    const std::size_t n = a.size();
    Matrix inverse(n);
    for (std::size_t j = 0; j < n; ++j) {
        std::vector<double> unit(n, 0.0);
        unit[j] = 1.0;
        inverse[j] = solve_with_factor(l, unit);  // column j, symmetric
    }
    return inverse;
}

namespace {

// F^T F, F^T t and t^T t: all that the fit needs from the data.
struct NormalEquations {
    Matrix gram;
    std::vector<double> moment;
    double target_square = 0.0;
    double count = 0.0;
};

NormalEquations normal_equations(const Matrix& features, const std::vector<double>& targets) {
    const std::size_t m = features.empty() ? 0 : features[0].size();
    NormalEquations eq{Matrix(m, std::vector<double>(m, 0.0)), std::vector<double>(m, 0.0), 0.0,
                       static_cast<double>(targets.size())};
    for (std::size_t n = 0; n < features.size(); ++n) {
        const auto& phi = features[n];
        for (std::size_t i = 0; i < m; ++i) {
            eq.moment[i] += phi[i] * targets[n];
            for (std::size_t j = 0; j < m; ++j) eq.gram[i][j] += phi[i] * phi[j];
        }
        eq.target_square += targets[n] * targets[n];
    }
    return eq;
}

Posterior solve(const NormalEquations& eq, double alpha, double beta) {
    const std::size_t m = eq.moment.size();
    Matrix precision(m, std::vector<double>(m, 0.0));
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j) precision[i][j] = beta * eq.gram[i][j] + (i == j ? alpha : 0.0);
    Posterior result;
    result.covariance = inverse_spd(precision);
    result.mean.assign(m, 0.0);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j) result.mean[i] += result.covariance[i][j] * beta * eq.moment[j];
    result.alpha = alpha;
    result.beta = beta;
    return result;
}

// |t - F w|^2 = t^T t - 2 w^T F^T t + w^T F^T F w, kept above rounding noise
// so that an exact fit cannot make the noise precision infinite.
double squared_residual(const NormalEquations& eq, const std::vector<double>& w) {
    double sum = eq.target_square;
    for (std::size_t i = 0; i < w.size(); ++i) {
        sum -= 2 * w[i] * eq.moment[i];
        for (std::size_t j = 0; j < w.size(); ++j) sum += w[i] * eq.gram[i][j] * w[j];
    }
    return std::max(sum, 1e-12 * eq.target_square);
}

}  // namespace

Posterior posterior(const Matrix& features, const std::vector<double>& targets, double alpha, double beta) {
    return solve(normal_equations(features, targets), alpha, beta);
}

Posterior fit_with_evidence(const Matrix& features, const std::vector<double>& targets) {
    constexpr int rounds = 60;
    const NormalEquations eq = normal_equations(features, targets);
    Posterior fit = solve(eq, 1.0, 100.0);
    for (int round = 0; round < rounds; ++round) {
        double trace = 0.0;
        double weight_norm = 0.0;
        for (std::size_t i = 0; i < fit.mean.size(); ++i) {
            trace += fit.covariance[i][i];
            weight_norm += fit.mean[i] * fit.mean[i];
        }
        // gamma: how many weights the data determine well.
        const double gamma = static_cast<double>(fit.mean.size()) - fit.alpha * trace;
        fit = solve(eq, gamma / weight_norm, (eq.count - gamma) / squared_residual(eq, fit.mean));
    }
    return fit;
}

}  // namespace pelmora::tools
