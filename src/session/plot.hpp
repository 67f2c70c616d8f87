#pragma once

#include <string>

namespace pelmora {

// Draws a convergence record (--record) into an SVG file with gnuplot: the
// leading score of every population and the target score against the
// generation, and below it the best prediction against the target value.
// An empty svg names the picture after the record (r.csv: r.svg beside it).
// The property's name and unit come from "values" and "spec1.t1" beside the
// record, else in the current directory. Returns the exit status; messages
// go to standard error.
int plot_record(const std::string& record, const std::string& svg);

// The picture's default name: the record's with .svg for its extension.
std::string default_plot_name(const std::string& record);

// A gnuplot string literal for text: double quotes, control characters
// dropped, every byte but letters, digits, blanks and " /._-+,:()[]=" an
// octal escape, so that no quote in the text ends the string.
std::string gnuplot_quoted(const std::string& text);

// A file name as a gnuplot string literal that names that file and nothing
// else: a relative name starts with "./", so it never reads as inline data
// ("-") or a command ("<command", "|command").
std::string gnuplot_path(const std::string& path);

// What the axes are named after, and whether generations go on a
// logarithmic axis (a long run).
struct PlotAxes {
    std::string property_name;  // empty: "property value"
    std::string unit;
    bool log_generations = false;
    int generations = 0;  // the record's last generation: the end of a logarithmic axis
};

// Whether a record of this many generations is drawn on a logarithmic axis.
bool long_record(int generations);

// The gnuplot script for a record of pops populations.
std::string plot_script(const std::string& record, const std::string& svg, int pops, const PlotAxes& axes = {});

}  // namespace pelmora
