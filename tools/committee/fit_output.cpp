/*
 * Turns a finished fit into the texts of its output: the table of input bounds, the training and
 * prediction CSVs, the report and an SVG parity plot, and converts a trained network into the form
 * of a committee member. The functions return their results and write no files themselves. They
 * share no state but walk parallel vectors, so predictions and folds must be in the row order of
 * FitData. They also count on what choose_rows ensures: at least one row, targets that differ, and
 * the process as the last input.
 */
#include "committee/fit_output.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "committee/committee_answers.hpp"
#include "data/csv_table.hpp"
#include "problem/text_file.hpp"

namespace pelmora::tools {

namespace {

// Six significant digits, so 0.1 + 0.2 reads 0.3 and 1234567 reads 1.23457e+06; values read back
// from these texts can differ slightly from those in memory.
std::string number(double value) { return formatted("%.6g", value); }

// Text longer than the width is kept whole. The comparison guards the unsigned subtraction, which
// would otherwise wrap to a huge count. Width is counted in bytes, so a non-ASCII name gets less
// padding than it seems to need.
std::string padded(const std::string& text, std::size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

struct Range {
    double low, high;
};

// Starts from the first row, so the data must not be empty.
Range range_of(const FitData& data, std::size_t input) {
    Range range{data.values[0][input], data.values[0][input]};
    for (const auto& row : data.values) {
        range.low = std::min(range.low, row[input]);
        range.high = std::max(range.high, row[input]);
    }
    return range;
}

// The fixed middle part is spaced to sit under "x flag fixed" in the header that values_text
// writes. A low bound longer than 9 characters shifts the last column, but the blank after it
// still separates the two.
std::string table_row(const std::string& name, std::size_t width, const std::string& low, const std::string& high) {
    return padded(name, width) + " 0 1    0     " + padded(low, 9) + " " + high + "\n";
}

}  // namespace

std::string values_text(const FitData& data) {
    // Starts from the unused row's name because that row may be written too; the header and all
    // rows then share one width.
    std::size_t width = std::string(unused_row_name).size();
    for (const auto& name : data.input_names) width = std::max(width, name.size());
    std::string text = padded("name", width) + " x flag fixed low       high";
    if (!data.base.empty()) text += "  base=" + data.base + " composition=at.%";
    text += "\n";
    for (std::size_t i = 0; i < data.input_names.size(); ++i) {
        Range range = range_of(data, i);
        // An input with the same value in every row has a range of zero width, which cannot scale
        // anything. An element that is 0 throughout gets the bounds 0 and 1.
        if (!(range.high > range.low)) range.high = range.low + 1;
        text += table_row(data.input_names[i], width, number(range.low), number(range.high));
    }
    // The table ends in a trailing row either way: the process variable, already written as the
    // last input, or this placeholder with the bounds 0 and 1.
    if (data.process.empty()) text += table_row(unused_row_name, width, "0", "1");
    return text;
}

network::Member as_member(const TrainedNetwork& trained, std::size_t table_rows) {
    network::Member member;
    for (Eigen::Index j = 0; j < trained.hidden.rows(); ++j) {
        // Each hidden unit gets table_rows + 1 weights, and those beyond the trained columns stay
        // 0. That is how a table with the unused trailing row gets a member that does not depend
        // on it. The trained matrix must not have more than table_rows + 1 columns.
        std::vector<double> unit(table_rows + 1, 0.0);
        for (Eigen::Index i = 0; i < trained.hidden.cols(); ++i) unit[static_cast<std::size_t>(i)] = trained.hidden(j, i);
        member.hidden.push_back(unit);
    }
    member.output.assign(trained.output.data(), trained.output.data() + trained.output.size());
    member.noise = trained.noise;
    for (Eigen::Index i = 0; i < trained.output_factor.rows(); ++i) {
        std::vector<double> row;
        // Keeps the lower triangle with its diagonal, so row i has i + 1 entries: a 3 by 3 factor
        // gives rows of 1, 2 and 3 numbers.
        for (Eigen::Index k = 0; k <= i; ++k) row.push_back(trained.output_factor(i, k));
        member.factor.push_back(row);
    }
    return member;
}

namespace {

// An empty base marks data taken from input columns, whose labels are the joined cells rather than
// a formula.
std::string label_column(const FitData& data) { return data.base.empty() ? "inputs" : "formula"; }

}  // namespace

std::string training_csv(const FitData& data) {
    std::string text = label_column(data);
    // The number of inputs without the process, which is always last when there is one.
    const std::size_t shares = data.input_names.size() - (data.process.empty() ? 0 : 1);
    for (std::size_t i = 0; i < data.input_names.size(); ++i) {
        text += ',';
        text += csv_field(data.input_names[i]);
        // The base is no input, so its column is added after the last element and before the
        // process. With inputs Al, Ti and a process T, base Ni, the header reads
        // formula,Al,Ti,Ni,T and then the target. The loop over the rows uses the same test, and
        // the two must change together.
        if (i + 1 == shares && !data.base.empty()) text += "," + data.base;
    }
    text += ',';
    text += csv_field(data.target);
    text += '\n';
    for (std::size_t r = 0; r < data.targets.size(); ++r) {
        text += csv_field(data.labels[r]);
        // What the elements leave of 100 at.% is the base: shares of 12.5 and 7.5 give 80. The
        // process value is not subtracted.
        double balance = 100;
        for (std::size_t i = 0; i < data.values[r].size(); ++i) {
            text += ',';
            text += number(data.values[r][i]);
            if (i < shares) balance -= data.values[r][i];
            if (i + 1 == shares && !data.base.empty()) {
                text += ',';
                // Rounding in the subtractions can leave a tiny negative number where the balance
                // is really 0.
                text += number(std::max(balance, 0.0));
            }
        }
        text += ',';
        text += number(data.targets[r]);
        text += '\n';
    }
    return text;
}

std::string fit_csv(const FitData& data, const CommitteeFit& fit, const std::vector<RealPrediction>& committee) {
    std::string text = label_column(data) +
                       ",line,fold,measured,cv_prediction,cv_error_bar,prediction,error_bar\n";
    // Folds count from 0 in memory and from 1 in the file. The cv columns come from the held-out
    // predictions and have three decimals; the last two come from the committee passed in and have
    // six.
    for (std::size_t r = 0; r < data.targets.size(); ++r)
        text += csv_field(data.labels[r]) + "," + std::to_string(data.lines[r]) + "," + std::to_string(fit.folds[r] + 1) +
                "," + number(data.targets[r]) + "," + formatted("%.3f", fit.cross_validated[r].value) + "," +
                formatted("%.3f", fit.cross_validated[r].error_bar) + "," + formatted("%f", committee[r].value) + "," +
                formatted("%f", committee[r].error_bar) + "\n";
    return text;
}

// For measured 10, 20, 30 and predictions 12, 20, 28 with error bars of 1, the squared errors sum
// to 8 and the spread about the mean is 200. That gives an RMSE of 1.63, an R² of 0.96, one row in
// three within one error bar and all three within two. Needs at least one row and targets that are
// not all equal, as both n and the spread are divisors. R² is negative when the predictions do
// worse than the mean.
Quality quality_of(const std::vector<RealPrediction>& predictions, const std::vector<double>& measured) {
    const auto n = static_cast<double>(measured.size());
    double mean = 0.0;
    for (double t : measured) mean += t;
    mean /= n;
    double residual = 0.0, spread = 0.0, one = 0.0, two = 0.0;
    for (std::size_t r = 0; r < measured.size(); ++r) {
        const double d = std::fabs(measured[r] - predictions[r].value);
        residual += d * d;
        spread += (measured[r] - mean) * (measured[r] - mean);
        // A row exactly on the edge of its error bar counts as inside.
        one += d <= predictions[r].error_bar ? 1 : 0;
        two += d <= 2 * predictions[r].error_bar ? 1 : 0;
    }
    return {std::sqrt(residual / n), 1 - residual / spread, one / n, two / n};
}

namespace {

std::size_t distinct(const std::vector<std::size_t>& groups) {
    return std::set<std::size_t>(groups.begin(), groups.end()).size();
}

std::string joined(const std::vector<int>& numbers) {
    std::string text;
    for (int n : numbers) {
        if (!text.empty()) text += ',';
        text += std::to_string(n);
    }
    return text;
}

std::string inputs_line(const FitData& data) {
    std::string text = "inputs:";
    const std::size_t shares = data.input_names.size() - (data.process.empty() ? 0 : 1);
    // Stops before the process, which the end of the line names separately.
    for (std::size_t i = 0; i < shares; ++i) text += " " + data.input_names[i];
    if (!data.base.empty()) text += " (at.%), balance " + data.base;
    if (!data.process.empty()) text += "; process variable \"" + data.process + "\" (the trailing row)";
    else text += std::string("; trailing row \"") + unused_row_name + "\", which the committee does not depend on";
    return text + "\n";
}

// The widths 7, 7, 12, 14 and 10 match the column heads of the members' table in report_text, so a
// change here needs the same change there.
std::string candidate_line(const std::string& name, const CandidateResult& c) {
    return padded(name, 7) + padded(std::to_string(c.hidden), 7) + padded(std::to_string(c.seed), 12) +
           padded(formatted("%.3f", c.evidence), 14) + padded(formatted("%.3f", c.rmse), 10) +
           formatted("%.4f", c.log_error) + "\n";
}

// The fractions from quality_of are shown as percentages: 0.683 reads 68.3 %.
std::string quality_line(const std::string& what, const Quality& q) {
    return what + ": RMSE " + formatted("%.2f", q.rmse) + ", R² " + formatted("%.3f", q.r_squared) + ", " +
           formatted("%.1f", 100 * q.within_one) + " % of rows within one error bar, " +
           formatted("%.1f", 100 * q.within_two) + " % within two\n";
}

}  // namespace

// kept_table changes nothing but the line on the bounds; the caller must know whether the table in
// the folder was kept.
std::string report_text(const FitData& data, const CommitteeFit& fit, const FitSettings& settings,
                        const std::string& source, bool kept_table) {
    std::string text = "pelmora-committee fit of \"" + data.target + "\" in " + source + "\n\n";
    text += "rows read: " + std::to_string(data.rows_read) + "\n";
    text += "rows used: " + std::to_string(data.targets.size()) + " (" + std::to_string(distinct(data.groups)) +
            " distinct compositions)\n";
    text += "rows skipped:" + std::string(data.skipped.empty() ? " none" : "") + "\n";
    for (const auto& [reason, count] : data.skipped) text += "  " + padded(std::to_string(count), 6) + reason + "\n";
    text += inputs_line(data);
    text += kept_table ? "bounds: those of the values table already in the folder\n"
                       : "bounds: the range of the rows used\n";
    text += "folds: " + std::to_string(settings.folds) +
            ", rows of one composition always in the same fold; seed " + std::to_string(settings.seed) + "\n";
    text += "candidates: " + std::to_string(fit.candidates.size()) + " networks, hidden units " +
            joined(settings.hidden_sizes);
    text += ", ";
    text += std::to_string(settings.tries);
    text += " seeds each\n\n";
    text += "members, highest evidence on all rows first (ln p(data | network), its Gaussian approximation):\n";
    text += "member hidden seed        log_evidence  cv_rmse   cv_log_error\n";
    // fit.chosen holds indices into fit.candidates, and the position in it gives the letter: the
    // first is _waf, the second _wbf. made_by_fit accepts the letters a to z, so names hold for up
    // to 26 members.
    for (std::size_t m = 0; m < fit.chosen.size(); ++m)
        text += candidate_line(std::string("_w") + static_cast<char>('a' + m) + "f", fit.candidates[fit.chosen[m]]);
    text += '\n';
    // Uses the held-out predictions, so the figures describe rows that the predicting networks
    // were not trained on.
    text += quality_line("committee, cross-validated", quality_of(fit.cross_validated, data.targets));
    text += "(the committee's prediction is its members' mean; its error bar holds their own error bars and their "
            "spread; a held-out row is predicted by the ";
    text += std::to_string(fit.chosen.size());
    text += " candidates of highest evidence on its fold's training rows, so it plays no part in choosing or "
            "training them: only the table's bounds, which scale the inputs, come from all rows)\n\n";
    text += "every candidate (cv_rmse and cv_log_error: the candidate alone, for comparison):\n"
            "      hidden seed        log_evidence  cv_rmse   cv_log_error\n";
    for (const auto& candidate : fit.candidates) text += candidate_line("", candidate);
    return text;
}

namespace {

// Replaces each character once in a single pass, so the '&' of an inserted entity is not escaped
// again. Bytes of UTF-8 letters pass through unchanged.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// A step of 1, 2 or 5 times a power of ten giving about `count` ticks.
double tick_step(double span, int count) {
    // A span of 235 with count 6 gives a raw step of 39.2 and a power of 10; 10 and 20 are too
    // small, so the step is 50. The span must be above 0 for the logarithm to be finite.
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw) return m * power;
    // Reached when the raw step is more than 5 times the power: 55 gives 100.
    return 10 * power;
}

}  // namespace

std::string parity_svg(const FitData& data, const std::vector<RealPrediction>& predictions) {
    double low = data.targets[0], high = data.targets[0];
    for (std::size_t r = 0; r < data.targets.size(); ++r) {
        // The limits take in the ends of the error bars as well as the measured values, so nothing
        // drawn below leaves the frame.
        low = std::min({low, data.targets[r], predictions[r].value - predictions[r].error_bar});
        high = std::max({high, data.targets[r], predictions[r].value + predictions[r].error_bar});
    }
    const double step = tick_step(high - low, 6);
    // Both limits move outwards to whole steps: 812 to 1047 with a step of 50 becomes 800 to 1050.
    // The axes then start and end on a tick.
    low = std::floor(low / step) * step;
    high = std::ceil(high / step) * step;
    constexpr double size = 640, left = 90, top = 40, plot = 500;
    // Both axes share one scale and the plot is square, so equal values lie on the diagonal.
    const auto x = [&](double v) { return left + (v - low) / (high - low) * plot; };
    // SVG counts y downwards, hence the subtraction: low lands at 540, the bottom edge, and high
    // at 40, the top.
    const auto y = [&](double v) { return top + plot - (v - low) / (high - low) * plot; };
    const auto at = [](double v) { return formatted("%.2f", v); };
    const std::string name = escaped(data.target);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + at(size) + "\" height=\"" + at(size) +
                      "\" font-family=\"sans-serif\" font-size=\"13\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + at(left + plot / 2) + "\" y=\"24\" text-anchor=\"middle\">" + name +
           ": cross-validated prediction against measured value</text>\n";
    svg += "<rect x=\"" + at(left) + "\" y=\"" + at(top) + "\" width=\"" + at(plot) + "\" height=\"" + at(plot) +
           "\" fill=\"none\" stroke=\"black\"/>\n";
    // Adding the step repeatedly collects rounding errors, so half a step of slack keeps the last
    // tick from being lost.
    for (double v = low; v <= high + step / 2; v += step) {
        svg += "<line x1=\"" + at(x(v)) + "\" y1=\"" + at(top + plot) + "\" x2=\"" + at(x(v)) + "\" y2=\"" +
               at(top + plot + 5) + "\" stroke=\"black\"/><text x=\"" + at(x(v)) + "\" y=\"" + at(top + plot + 20) +
               "\" text-anchor=\"middle\">" + number(v) + "</text>\n";
        svg += "<line x1=\"" + at(left - 5) + "\" y1=\"" + at(y(v)) + "\" x2=\"" + at(left) + "\" y2=\"" + at(y(v)) +
               "\" stroke=\"black\"/><text x=\"" + at(left - 8) + "\" y=\"" + at(y(v) + 4) +
               "\" text-anchor=\"end\">" + number(v) + "</text>\n";
    }
    svg += "<line x1=\"" + at(x(low)) + "\" y1=\"" + at(y(low)) + "\" x2=\"" + at(x(high)) + "\" y2=\"" + at(y(high)) +
           "\" stroke=\"grey\" stroke-dasharray=\"6 4\"/>\n";
    for (std::size_t r = 0; r < data.targets.size(); ++r) {
        const auto& p = predictions[r];
        // The bar is vertical, at the measured value, because the error bar belongs to the
        // prediction; the circle is drawn after it and lies on top.
        svg += "<line x1=\"" + at(x(data.targets[r])) + "\" y1=\"" + at(y(p.value - p.error_bar)) + "\" x2=\"" +
               at(x(data.targets[r])) + "\" y2=\"" + at(y(p.value + p.error_bar)) +
               "\" stroke=\"steelblue\" stroke-opacity=\"0.5\"/>\n";
        svg += "<circle cx=\"" + at(x(data.targets[r])) + "\" cy=\"" + at(y(p.value)) +
               "\" r=\"3\" fill=\"steelblue\"/>\n";
    }
    svg += "<text x=\"" + at(left + plot / 2) + "\" y=\"" + at(top + plot + 45) + "\" text-anchor=\"middle\">measured " +
           name + "</text>\n";
    // The shift is written before the rotation, so the text turns about its own anchor, halfway up
    // the frame, and reads upwards.
    svg += "<text transform=\"translate(24 " + at(top + plot / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">cross-validated prediction of " + name + " (± one error bar)</text>\n";
    svg += "<text x=\"" + at(left + plot - 10) + "\" y=\"" + at(top + 20) +
           "\" text-anchor=\"end\" fill=\"grey\">dashed: prediction = measured</text>\n";
    return svg + "</svg>\n";
}

}  // namespace pelmora::tools
