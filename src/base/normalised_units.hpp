#pragma once

namespace pelmora {

// A real value of a row with bounds low and high in normalised units: the
// bounds map to -0.5 and +0.5. Evaluated in double from the single-precision
// bounds.
inline double normalised(double value, float low, float high) {
    return (value - static_cast<double>(low)) /
               (static_cast<double>(high) - static_cast<double>(low)) -
           0.5;
}

// The inverse: the real value that a gene (or a normalised value read back
// from a result file) stands for.
inline double real_value(double gene, float low, float high) {
    return (static_cast<double>(gene) + 0.5) *
               (static_cast<double>(high) - static_cast<double>(low)) +
           static_cast<double>(low);
}

}  // namespace pelmora
