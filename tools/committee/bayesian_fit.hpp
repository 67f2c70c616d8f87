#pragma once

#include <vector>

namespace pelmora::tools {

using Matrix = std::vector<std::vector<double>>;

// Lower triangular L with L L^T = a (Eigen's LLT); throws std::domain_error
// unless a is symmetric positive definite.
Matrix cholesky(const Matrix& a);

// Bayesian linear regression t ~ features * w with prior w ~ N(0, I/alpha)
// and noise precision beta.
struct Posterior {
    std::vector<double> mean;
    Matrix covariance;  // (alpha I + beta F^T F)^-1
    double alpha = 0.0;
    double beta = 0.0;
};

Posterior posterior(const Matrix& features, const std::vector<double>& targets, double alpha, double beta);

// Re-estimates alpha and beta by maximising the evidence (MacKay's updates,
// a fixed number of rounds so the result is deterministic).
Posterior fit_with_evidence(const Matrix& features, const std::vector<double>& targets);

}  // namespace pelmora::tools
