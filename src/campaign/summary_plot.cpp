/*
 * Draws a campaign's summary picture by writing data files and a gnuplot script into CAMPAIGN/plot
 * and running gnuplot on them. The upper panel sets each run's best prediction against its target,
 * the lower one colours the composition of the best finished run per target. draw_summary builds
 * the list of targets and the list of columns once and passes them to the data writers and the
 * script writers alike. Positions in these lists serve as plot coordinates, so cells and tic
 * labels agree only while both sides use the same lists.
 */
#include "campaign/summary_plot.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/replaced_file.hpp"
#include "campaign/campaign_error.hpp"
#include "campaign/manifest.hpp"
#include "campaign/spawn.hpp"
#include "session/plot.hpp"
#include "problem/text_file.hpp"

namespace pelmora::campaign {
namespace {

namespace fs = std::filesystem;

// An axis label as a gnuplot string: control characters dropped, quotes
// doubled.
std::string label(const std::string& text) {
    // The cast matters where char is signed: bytes of UTF-8 characters would be negative there and
    // be dropped as control characters. A newline must go, as it would end the script's line
    // inside the string.
    std::string shown;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x20) shown += c;
    return gnuplot_quoted(shown);
}

// A tic label: gnuplot reads it as a format, so a percent sign is doubled.
std::string tic_label(const std::string& text) {
    // Percent signs are doubled before quoting, so "5%" reaches gnuplot as '5%%' and is shown as
    // "5%".
    std::string escaped;
    for (const char c : text) escaped += c == '%' ? std::string("%%") : std::string(1, c);
    return label(escaped);
}

// Text that doesn't start with a number gives 0, not an error.
double number_of(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Whether a prediction lies within the wanted band of its target.
bool hits(const Target& target, double prediction) {
    // Accuracy is a fraction of the target value: with value 50 and accuracy 0.02 the band is 1 on
    // either side, so 49.5 hits and 51.5 misses. The outer fabs keeps the band positive for
    // negative targets; a target of 0 is hit only by exactly 0.
    const double value = number_of(target.value);
    return std::fabs(prediction - value) <= std::fabs(value * number_of(target.accuracy));
}

// The targets in the order of their first run, each with its name.
std::vector<std::pair<Target, std::string>> targets_of(const std::vector<RunResult>& results) {
    std::vector<std::pair<Target, std::string>> targets;
    for (const RunResult& r : results)
        if (std::none_of(targets.begin(), targets.end(), [&](const auto& t) { return t.first == r.run.target; }))
            targets.emplace_back(r.run.target, r.name);
    return targets;
}

// Runs of one target sit side by side around its value: a spread of a
// fraction of the smallest gap between two targets.
double spread_of(const std::vector<std::pair<Target, std::string>>& targets) {
    std::vector<double> values;
    for (const auto& t : targets) values.push_back(number_of(t.first.value));
    std::sort(values.begin(), values.end());
    // Zero means no gap found yet. Equal values are skipped, since a gap of 0 would put the runs
    // of a target on top of each other.
    double gap = 0.0;
    for (std::size_t k = 1; k < values.size(); ++k)
        if (values[k] > values[k - 1] && (gap == 0.0 || values[k] - values[k - 1] < gap)) gap = values[k] - values[k - 1];
    // Without two different values the gap is a tenth of the value's size, or 1 when that value is
    // 0 or there are no targets.
    if (gap == 0.0) gap = values.empty() || values[0] == 0.0 ? 1.0 : std::fabs(values[0]) * 0.1;
    // Targets 10, 20 and 50 have a smallest gap of 10 and so a spread of 4: runs reach 2 to each
    // side, and the groups at 10 and 20 stay apart.
    return 0.4 * gap;
}

// "x prediction error kind" per run with a best (so far): kind 0 a finished
// hit, 1 a finished miss, 2 a run not finished.
std::string run_data(const std::vector<RunResult>& results, const std::vector<std::pair<Target, std::string>>& targets) {
    const double spread = spread_of(targets);
    std::string text;
    for (const auto& [target, name] : targets) {
        std::vector<const RunResult*> runs;
        for (const RunResult& r : results)
            if (r.run.target == target && r.has_best) runs.push_back(&r);
        for (std::size_t k = 0; k < runs.size(); ++k) {
            // Offsets run evenly from minus half the spread to plus half: three runs and a spread
            // of 4 give -2, 0 and 2. A single run stays on the target's value, which also avoids
            // dividing by zero.
            const double offset =
                runs.size() < 2 ? 0.0 : spread * (static_cast<double>(k) / static_cast<double>(runs.size() - 1) - 0.5);
            // The status is tested first, so an unfinished run is kind 2 even when its prediction
            // already lies within the band.
            const int kind = runs[k]->status != "finished" ? 2 : hits(target, runs[k]->prediction) ? 0 : 1;
            text += formatted("%.9g", number_of(target.value) + offset) + " " + formatted("%.9g", runs[k]->prediction) +
                    " " + formatted("%.9g", runs[k]->error) + " " + std::to_string(kind) + "\n";
        }
    }
    return text;
}

// "value half-width half-height" of every target's wanted band: a box as
// wide as the runs beside it and as high as the band.
std::string band_data(const std::vector<std::pair<Target, std::string>>& targets) {
    // Half the spread reaches the outermost runs and a tenth more leaves a margin around them: a
    // spread of 4 gives 2.4.
    const double half_width = 0.5 * spread_of(targets) + 0.1 * spread_of(targets);
    std::string text;
    for (const auto& t : targets) {
        const double value = number_of(t.first.value);
        // The same tolerance as in hits; the two must stay equal, or markers coloured as hits
        // would lie outside the drawn band.
        const double allowed = std::fabs(value * number_of(t.first.accuracy));
        text += formatted("%.9g", value) + " " + formatted("%.9g", half_width) + " " + formatted("%.9g", allowed) + "\n";
    }
    return text;
}

// A column of the composition panel: a table row or the balance, and the
// range its colour spans.
struct Column {
    std::string name;
    std::size_t index = 0;  // into RunResult::composition
    double low = 0.0;
    double high = 0.0;
};

// Every optimised row, the trailing one included, on its bounds, and the
// balance on the range the bounds allow it.
std::vector<Column> composition_columns_of(const ValuesTable& table, const Units& units) {
    // The inputs hold one scaled number per optimised row, with -0.5 and 0.5 as the two ends,
    // while the results of real_values are indexed by table row.
    std::vector<float> lows;
    std::vector<float> highs;
    for (const TableRow& row : table.rows)
        if (row.kind() == RowKind::optimised) {
            lows.push_back(-0.5F);
            highs.push_back(0.5F);
        }
    const std::vector<double> at_low = real_values(table, lows.data());
    const std::vector<double> at_high = real_values(table, highs.data());
    std::vector<Column> columns;
    std::vector<double> least = at_low;
    std::vector<double> most = at_high;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        // Sorted per row, so that low is never above high whichever end of the scaled input gives
        // the smaller value.
        least[r] = std::min(at_low[r], at_high[r]);
        most[r] = std::max(at_low[r], at_high[r]);
        if (table.rows[r].kind() == RowKind::optimised)
            columns.push_back({table.rows[r].name, r, least[r], most[r]});
    }
    // The balance is smallest when the other rows are largest, so most gives its low end and least
    // its high end. Its index is one past the table's rows, the last slot of a composition of rows
    // + 1 entries.
    columns.push_back({units.balance_name(), table.rows.size(), balance_of(table, units, most),
                       balance_of(table, units, least)});
    return columns;
}

// The best finished run of a target: the highest best score.
const RunResult* best_finished(const std::vector<RunResult>& results, const Target& target, std::size_t size) {
    // Stays null when the target has no finished run with a full composition. The size test makes
    // the column indices valid in cell_data, and on equal scores the earlier run is kept.
    const RunResult* best = nullptr;
    for (const RunResult& r : results)
        if (r.run.target == target && r.status == "finished" && r.composition.size() == size &&
            (best == nullptr || r.best_score > best->best_score))
            best = &r;
    return best;
}

// "column row position value": where the best run of each target lies within
// each column's range (0 low, 1 high).
std::string cell_data(const std::vector<RunResult>& results, const std::vector<std::pair<Target, std::string>>& targets,
                      const std::vector<Column>& columns, std::size_t size) {
    std::string text;
    for (std::size_t t = 0; t < targets.size(); ++t) {
        const RunResult* best = best_finished(results, targets[t].first, size);
        // The target keeps its number t, so its line in the panel stays blank and the later ones
        // don't move up.
        if (best == nullptr) continue;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const double value = best->composition[columns[c].index];
            const double width = columns[c].high - columns[c].low;
            // Not clamped: in a column from 2 to 6 the value 5 gives 0.75 and 7 gives 1.25, which
            // the panel marks as outside. A column without width gets the middle, as there is
            // nothing to divide by.
            const double position = width > 0.0 ? (value - columns[c].low) / width : 0.5;
            text += std::to_string(c) + " " + std::to_string(t) + " " + formatted("%.6g", position) + " " +
                    formatted("%.6g", value) + "\n";
        }
    }
    return text;
}

std::string target_label(const std::pair<Target, std::string>& t, bool finished) {
    // The escaped bytes are the plus-minus sign in UTF-8. Value 50 with accuracy 0.02 reads "50
    // ±2%", put in brackets behind the name when there is one.
    const std::string numbers = t.first.value + " \xC2\xB1" + formatted("%g", 100.0 * number_of(t.first.accuracy)) + "%";
    return (t.second.empty() ? numbers : t.second + " (" + numbers + ")") + (finished ? "" : ", none finished");
}

// The picture's height: the prediction panel, then a composition panel with
// room for one line per target.
constexpr int prediction_height = 520;
// Up to four targets share the least height, 170 + 16 * 4 = 234; ten targets need 330.
int composition_height(std::size_t targets) { return 170 + 16 * static_cast<int>(std::max<std::size_t>(targets, 4)); }

std::string prediction_panel(std::size_t runs, bool any_finished, const Units& units, double top) {
    const std::string property = units.property_name.empty() ? "property value" : units.property_name;
    // Gnuplot measures the page from the bottom left in fractions, so this panel starts at top and
    // takes the rest above it.
    std::string s = "set origin 0," + formatted("%.6f", top) + "\nset size 1," + formatted("%.6f", 1.0 - top) + "\n";
    s += std::string("set title 'Best prediction of every run against its target") +
         (any_finished ? "" : " (no finished runs)") + "'\n";
    s += "set xlabel " + label(with_unit("target " + property, units.property)) + "\n";
    s += "set ylabel " + label(with_unit("best prediction, " + property, units.property)) + "\n";
    s += "set key below horizontal\nset grid\nset offsets graph 0.04, graph 0.04, graph 0.04, graph 0.04\n";
    s += "plot 'bands.dat' using 1:1:2:3 with boxxyerror fs solid 0.5 noborder lc rgb '#f4a6a6' title 'wanted band', "
         "x with lines dt 2 lc rgb '#d62728' title 'prediction = target'";
    // In gnuplot 1/0 is undefined and the point is skipped. Each series thus keeps the runs of its
    // own kind in column 4, and a run appears in just one of them.
    if (runs > 0)
        s += ", 'runs.dat' using 1:($4 == 1 ? $2 : 1/0):3 with yerrorbars pt 7 ps 0.7 lc rgb '#1f77b4' "
             "title 'missed (+/- committee error)', "
             "'runs.dat' using 1:($4 == 0 ? $2 : 1/0):3 with yerrorbars pt 9 ps 1.2 lc rgb '#2ca02c' "
             "title 'within the band', "
             "'runs.dat' using 1:($4 == 2 ? $2 : 1/0):3 with yerrorbars pt 6 ps 0.7 lc rgb '#999999' "
             "title 'not finished: best so far'";
    return s + "\n";
}

std::string composition_panel(const std::vector<std::pair<Target, std::string>>& targets,
                              const std::vector<Column>& columns, const std::vector<bool>& finished, double top,
                              bool any_cell) {
    std::string s = "set origin 0,0\nset size 1," + formatted("%.6f", top) + "\n";
    s += "set title 'Composition of the best finished run of every target, on each row''s bounds'\n";
    // Gnuplot keeps settings from one plot of a multiplot to the next, so the grid, offsets and
    // axis labels of the prediction panel have to be undone here.
    s += "unset grid\nset offsets 0, 0, 0, 0\nunset xlabel\nunset ylabel\n";
    s += "set xrange [-0.5:" + formatted("%.1f", static_cast<double>(columns.size()) - 0.5) + "]\n";
    // Cells are centred on whole numbers, hence the half unit at each end. The range runs
    // downwards to put the first target at the top: three targets give [2.5:-0.5].
    s += "set yrange [" + formatted("%.1f", static_cast<double>(targets.size()) - 0.5) + ":-0.5]\n";
    // Each tic shows the column's name above its range. The newline between them sits in a
    // double-quoted string, because gnuplot doesn't interpret \n in single quotes.
    std::string xtics;
    for (std::size_t c = 0; c < columns.size(); ++c)
        xtics += std::string(c == 0 ? "" : ", ") +
                 tic_label(columns[c].name) + ".\"\\n\"." +
                 tic_label(formatted("%g", columns[c].low) + " to " + formatted("%g", columns[c].high)) +
                 " " + std::to_string(c);
    std::string ytics;
    for (std::size_t t = 0; t < targets.size(); ++t)
        ytics += std::string(t == 0 ? "" : ", ") + tic_label(target_label(targets[t], finished[t])) + " " +
                 std::to_string(t);
    s += "set xtics (" + xtics + ") font ',10' nomirror\n";
    s += "set ytics (" + ytics + ") font '," + (targets.size() > 40 ? "8" : "10") + "' nomirror\n";
    // The fixed colour range gives positions below 0 or above 1 the colour of the nearer end, so
    // the last plot series marks them with a cross.
    s += "set cbrange [0:1]\nset cbtics ('low bound' 0, 'middle' 0.5, 'high bound' 1)\n";
    s += "set palette defined (0 '#2166ac', 0.5 '#f7f7f7', 1 '#b2182b')\n";
    s += "set colorbox vertical user origin 0.905, 0.1 size 0.015, " + formatted("%.4f", top * 0.6) + "\n";
    s += "set key below horizontal\nset bmargin 5\n";
    // Labels appear only when something is plotted, so a constant is plotted when cells.dat has no
    // lines.
    if (!any_cell) return s + "set label 1 'no finished runs' at graph 0.5, graph 0.5 center\nplot 2 notitle\n";
    // Both half sizes are 0.5, so each cell fills a one by one square and neighbours touch.
    return s + "plot 'cells.dat' using 1:2:(0.5):(0.5):3 with boxxyerror fs solid 1.0 noborder lc palette notitle, "
               "'cells.dat' using 1:($3 < 0 || $3 > 1 ? $2 : 1/0) with points pt 2 ps 1.2 lc rgb '#000000' "
               "title 'outside its bounds (the colour of the nearer bound)'\n";
}

// The whole script: the prediction panel above the composition panel.
std::string summary_script(const std::vector<std::pair<Target, std::string>>& targets,
                           const std::vector<bool>& finished, std::size_t runs, const std::vector<Column>& columns,
                           bool any_cell, const Units& units) {
    const int lower = composition_height(targets.size());
    const int height = prediction_height + lower;
    // The share of the picture below the prediction panel: with four targets 234 of 754, about
    // 0.31.
    const double top = static_cast<double>(lower) / static_cast<double>(height);
    const bool any_finished = std::find(finished.begin(), finished.end(), true) != finished.end();
    std::string s = "set terminal svg size 1200," + std::to_string(height) +
                    " dynamic noenhanced font 'Sans,12' background '#ffffff'\n";
    // Fixed margins, set once for both panels, line up their left and right edges.
    s += "set multiplot\nset lmargin 24\nset rmargin 16\n";
    s += prediction_panel(runs, any_finished, units, top);
    s += composition_panel(targets, columns, finished, top, any_cell);
    return s + "unset multiplot\n";
}

}  // namespace

// Returns 0 when the picture is drawn and 1 when gnuplot is missing or fails; throws CampaignError
// when summary.svg can't be written.
int draw_summary(const fs::path& campaign, const ValuesTable& table, const std::vector<RunResult>& results) {
    const Units units = units_of_table(table);
    const auto targets = targets_of(results);
    const std::vector<Column> columns = composition_columns_of(table, units);
    // One entry per table row and one for the balance, matching the last column's index.
    const std::size_t size = table.rows.size() + 1;
    std::vector<bool> finished;
    for (const auto& t : targets) finished.push_back(best_finished(results, t.first, size) != nullptr);
    const std::string runs = run_data(results, targets);
    const std::string cells = cell_data(results, targets, columns, size);

    const fs::path folder = campaign / "plot";
    fs::create_directories(folder);
    // The data and the script are written before gnuplot is looked up, so they are there even when
    // nothing can be drawn.
    replace_file(folder / "runs.dat", runs);
    replace_file(folder / "bands.dat", band_data(targets));
    replace_file(folder / "cells.dat", cells);
    replace_file(folder / "summary.gp",
                 summary_script(targets, finished, runs.empty() ? 0 : 1, columns, !cells.empty(), units));

    const fs::path gnuplot = find_on_path("gnuplot");
    if (gnuplot.empty()) {
        std::fputs("pelmora-campaign: gnuplot is missing (on Debian: apt-get install gnuplot-nox); "
                   "results.csv is written, summary.svg is not\n", stderr);
        return 1;
    }
    const fs::path svg = campaign / "summary.svg";
    ReplacedFile drawn(svg);
    if (!drawn.stream()) throw CampaignError("can't write " + svg.string() + ": " + std::strerror(errno));
    ChildLaunch plot;
    plot.argv = {gnuplot.string(), "summary.gp"};
    // The script names its data files without a folder, so gnuplot has to run inside plot.
    plot.folder = folder;
    // The script sets no output file, so gnuplot writes the SVG to standard output, which goes
    // straight into the replacement file's descriptor.
    plot.out = ChildStream::descriptor(::fileno(drawn.stream()));
    const ChildEnd end = run_child(plot);
    struct stat drawing {};
    // An empty drawing counts as a failure even with exit status 0. The size is asked of the
    // descriptor because the child wrote the bytes, not this program's stream.
    if (end.exit_status != 0 || ::fstat(::fileno(drawn.stream()), &drawing) != 0 || drawing.st_size == 0) {
        std::fputs("pelmora-campaign: gnuplot could not draw summary.svg (script: plot/summary.gp)\n", stderr);
        return 1;
    }
    // Committed only after the checks above, so a failed drawing is never put in place as
    // summary.svg.
    if (!drawn.commit()) throw CampaignError("can't write " + svg.string() + ": " + std::strerror(errno));
    return 0;
}

}  // namespace pelmora::campaign
