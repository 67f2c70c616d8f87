#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "campaign/collect.hpp"
#include "problem/units.hpp"
#include "problem/values_table.hpp"

namespace pelmora::campaign {

// Writes CAMPAIGN/plot/ (script and data) and draws CAMPAIGN/summary.svg with
// gnuplot: one panel of every run's best prediction with its error bar
// against its target's wanted band (hits apart, runs not finished shown by
// their best so far), and one panel of the best finished run's composition
// per target, every optimised row and the balance coloured by where it lies
// within its bounds. The text taken from outside (target names, row names,
// units) is quoted. Returns 0, or 1 after a message when gnuplot is missing
// or fails.
int draw_summary(const std::filesystem::path& campaign, const ValuesTable& table,
                 const std::vector<RunResult>& results);

}  // namespace pelmora::campaign
