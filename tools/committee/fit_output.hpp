#pragma once

#include <string>
#include <vector>

#include "committee/committee_fit.hpp"
#include "committee/fit_data.hpp"
#include "network/network.hpp"

namespace pelmora::tools {

// The values table of a fit: one optimised row per input in data order,
// bounds from the data's range, then the trailing row "unused" when there is
// no process variable. The header names the base as "base=EL".
std::string values_text(const FitData& data);

// The member as generate44 reads it: the trained network with zero weights
// for the inputs after the data's (the unused trailing row).
network::Member as_member(const TrainedNetwork& network, std::size_t table_rows);

// The rows used, in atomic percent (or the input columns), with the target.
std::string training_csv(const FitData& data);

// Each row's measured value, cross-validated prediction and the committee's
// (as its files give it).
std::string fit_csv(const FitData& data, const CommitteeFit& fit, const std::vector<RealPrediction>& committee);

// The quality of a prediction against the measurements.
struct Quality {
    double rmse = 0.0;
    double r_squared = 0.0;
    double within_one = 0.0;  // share of rows within one error bar
    double within_two = 0.0;
};
Quality quality_of(const std::vector<RealPrediction>& predictions, const std::vector<double>& measured);

std::string report_text(const FitData& data, const CommitteeFit& fit, const FitSettings& settings,
                        const std::string& source, bool kept_table);

// Measured against cross-validated prediction with error bars and y = x.
std::string parity_svg(const FitData& data, const std::vector<RealPrediction>& predictions);

}  // namespace pelmora::tools
