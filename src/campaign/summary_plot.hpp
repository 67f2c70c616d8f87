#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "campaign/collect.hpp"
#include "problem/units.hpp"
#include "problem/values_table.hpp"

namespace pelmora::campaign {

// The gnuplot script of the summary picture, which reads the data files
// plot_data writes beside it: one row of two panels per target, the best
// prediction of every seed against the target, and every composition row's
// content over the seeds. File names in it are fixed; the text taken from
// outside is the targets' numbers, checked when they were given, and the
// property's name and the units, quoted. seeds[k]: the finished runs of
// target k; elements: the composition rows.
std::string summary_script(const std::vector<Target>& targets, const std::vector<std::size_t>& seeds,
                           std::size_t elements, const Units& units = {});

// The data files of the script: name -> text.
std::vector<std::pair<std::string, std::string>> summary_data(const ValuesTable& table,
                                                              const std::vector<Target>& targets,
                                                              const std::vector<RunResult>& results);

// Writes CAMPAIGN/plot/ (script and data) and draws CAMPAIGN/summary.svg with
// gnuplot; returns 0, or 1 after a message when gnuplot is missing or fails.
int draw_summary(const std::filesystem::path& campaign, const ValuesTable& table,
                 const std::vector<RunResult>& results);

}  // namespace pelmora::campaign
