#include "network/network.hpp"

#include <cmath>

namespace pelmora::network {

namespace {

void fill_activations(const Member& member, const std::vector<double>& inputs, std::vector<double>& h) {
    h.assign(1, 1.0);
    for (const auto& unit : member.hidden) {
        double sum = unit[0];
        for (std::size_t i = 0; i < inputs.size(); ++i) sum += unit[i + 1] * inputs[i];
        h.push_back(std::tanh(sum));
    }
}

// |F^T h|^2 with F stored by lower rows: (F^T h)_k = sum over i >= k of F[i][k] h_i.
double posterior_variance(const std::vector<std::vector<double>>& factor, const std::vector<double>& h,
                          std::vector<double>& projected) {
    projected.assign(h.size(), 0.0);
    for (std::size_t i = 0; i < h.size(); ++i)
        for (std::size_t k = 0; k <= i; ++k) projected[k] += factor[i][k] * h[i];
    double sum = 0.0;
    for (double p : projected) sum += p * p;
    return sum;
}

}  // namespace

std::vector<double> hidden_activations(const Member& member, const std::vector<double>& inputs) {
    std::vector<double> h;
    fill_activations(member, inputs, h);
    return h;
}

Answer evaluate(const PropertyScale& scale, const Member& member, const std::vector<double>& inputs) {
    // The work vectors are kept from call to call, one pair per thread.
    thread_local std::vector<double> h, projected;
    fill_activations(member, inputs, h);
    double y = 0.0;
    for (std::size_t k = 0; k < h.size(); ++k) y += member.output[k] * h[k];
    const double error_bar = std::sqrt(member.noise * member.noise + posterior_variance(member.factor, h, projected));
    const double span = scale.high - scale.low;
    return {static_cast<float>((y + 0.5) * span + scale.low), static_cast<float>(error_bar * std::fabs(span))};
}

}  // namespace pelmora::network
