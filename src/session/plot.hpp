#pragma once

#include <string>

namespace pelmora {

// Draws a convergence record (--record) into an SVG file with gnuplot: the
// leading score of every population and the target score against the
// generation, and below it the best prediction against the target value.
// Returns the exit status; messages go to standard error.
int plot_record(const std::string& record, const std::string& svg);

// A gnuplot string literal for text: single quotes, each quote doubled.
std::string gnuplot_quoted(const std::string& text);

// The gnuplot script for a record of pops populations.
std::string plot_script(const std::string& record, const std::string& svg, int pops);

}  // namespace pelmora
