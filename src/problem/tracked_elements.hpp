#pragma once

#include <string>

namespace pelmora {

// The contents of the four elements that a derived row's ratio is made of,
// as the rows above it record them (a row that names one of them). Every
// encoding pass starts with all four at zero.
struct TrackedElements {
    float Ti = 0.0F;
    float Nb = 0.0F;
    float C = 0.0F;
    float N = 0.0F;

    // Where a row of this name records its value, or nullptr.
    float* slot_for(const std::string& name) {
        if (name == "Ti") return &Ti;
        if (name == "Nb") return &Nb;
        if (name == "C") return &C;
        if (name == "N") return &N;
        return nullptr;
    }
    // The derived ratio (Ti/4 + Nb/8)/(C + N), in double.
    double ratio() const {
        return (static_cast<double>(Ti) / 4.0 + static_cast<double>(Nb) / 8.0) /
               (static_cast<double>(C) + static_cast<double>(N));
    }
};

}  // namespace pelmora
