/*
 * Carries out a whole fit, from a CSV file to a folder with the committee and its reports. The
 * values table is written first and read back, so that training uses the bounds as stored. The
 * trained members are then written, loaded again and asked for the answers that go into fit.csv.
 * The folder is committed after the last file, and a summary goes to stderr.
 */
#include "committee/fit_command.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

#include "committee/committee_answers.hpp"
#include "committee/fit_folder.hpp"
#include "committee/fit_output.hpp"
#include "network/network_files.hpp"
#include "problem/text_file.hpp"

namespace pelmora::tools {

namespace {

// Bounds as the committee's files hold them: the table as the search reads
// it, the property's bounds as printed into spec1.t1.
Scaling scaling_of(const ValuesTable& table, const FitData& data, const network::PropertyScale& scale) {
    // Input i of the data must be row i of the table; the table may have further rows after the
    // inputs.
    Scaling scaling;
    for (std::size_t i = 0; i < data.input_names.size(); ++i) {
        scaling.low.push_back(table.rows[i].low);
        scaling.high.push_back(table.rows[i].high);
    }
    scaling.target_low = scale.low;
    scaling.target_high = scale.high;
    return scaling;
}

// Passes the value through ten significant digits of text, so that 123.456789012 becomes
// 123.456789 and training scales with the rounded number.
double printed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return std::strtod(text, nullptr);
}

network::PropertyScale property_scale(const FitData& data, std::size_t rows) {
    // Needs at least one target, since the iterators are dereferenced.
    const auto [low, high] = std::minmax_element(data.targets.begin(), data.targets.end());
    return {rows, printed(*low), printed(*high)};
}

// Member 0 is _waf. load_committee looks for the letters a to z, so m must stay below 26.
std::string member_name(std::size_t m) { return std::string("_w") + static_cast<char>('a' + m) + "f"; }

// The first number is the median target; for an even count it is the upper of the two middle ones,
// so 1, 2, 3, 4 gives 3.
std::string nn_input_text(const FitData& data) {
    std::vector<double> sorted = data.targets;
    std::sort(sorted.begin(), sorted.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.6g 0.05\n", sorted[sorted.size() / 2]);
    return text;
}

// The real value of every table row for data row r.
std::vector<double> table_values(const FitData& data, std::size_t r, std::size_t table_rows) {
    std::vector<double> values = data.values[r];
    values.resize(table_rows, 0.5);  // the unused row, at the middle of its bounds
    return values;
}

// Checks once whether stderr is a terminal, so that a redirected log gets no control characters.
// Copies, such as the one held by std::function, carry the same answer.
class Progress {
public:
    Progress() : terminal_(::isatty(STDERR_FILENO) == 1) {}
    void operator()(std::size_t done, std::size_t all) const {
        if (terminal_) std::fprintf(stderr, "\rpelmora-committee fit: %zu of %zu networks trained", done, all);
    }
    void clear() const {
        // Returns to the start of the line and erases it, so that later output does not mix with
        // the counter.
        if (terminal_) std::fprintf(stderr, "\r\033[K");
    }

private:
    bool terminal_;
};

std::string note_of(const FitData& data, const std::string& source) {
    return "Fitted by pelmora-committee fit to \"" + data.target + "\" in " + source + ".";
}

// The output folder's values table when it has the rows of this fit (a user
// may have edited its bounds), else one with the data's range.
std::string table_text(const FitData& data, const std::string& out, bool& kept) {
    // An existing table is kept only if it has the same number of rows, with the same names in the
    // same order, all of them optimised. Otherwise the bounds come from the data.
    const std::string fresh = values_text(data);
    kept = false;
    const std::string path = out + "/values";
    if (!std::filesystem::exists(path)) return fresh;
    const ValuesTable old = read_values_table(path);
    const std::vector<TableRow> rows = parse_values(fresh);
    if (old.rows.size() != rows.size()) return fresh;
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (old.rows[r].name != rows[r].name || old.rows[r].kind() != RowKind::optimised) return fresh;
    // Returns the file's own text and not a newly formatted table, so that a user's layout and
    // comments survive.
    const auto text = read_text_file(path.c_str());
    if (!text) return fresh;
    kept = true;
    return *text;
}

// The output folder's nn-input when there is one, else a template.
std::string target_text(const FitData& data, const std::string& out) {
    const std::string path = out + "/nn-input";
    if (std::filesystem::exists(path))
        if (const auto text = read_text_file(path.c_str())) return *text;
    return nn_input_text(data);
}

}  // namespace

void run_fit(const FitCommand& command) {
    const auto start = std::chrono::steady_clock::now();
    // Reading and row selection come before the folder object exists, so an exception from either
    // ends the command before the output is touched here.
    const CsvTable table = read_csv(command.data);
    const FitData data = choose_rows(table, command.choice);
    FitFolder folder(command.out, command.force);

    bool kept_table = false;
    folder.write("values", table_text(data, command.out, kept_table));
    // The table may be the user's edited one, so its bounds, not the range of the data, must scale
    // the inputs.
    const ValuesTable fitted_table = read_values_table(folder.path() + "/values");
    const network::PropertyScale scale = property_scale(data, fitted_table.rows.size());
    const Scaling scaling = scaling_of(fitted_table, data, scale);

    Progress progress;
    const CommitteeFit fit = fit_committee(data, scaling, command.settings, command.data, progress);
    progress.clear();

    const std::string note = note_of(data, command.data);
    folder.write("spec1.t1", network::format_scale(scale, note + "\nProperty: " + data.target + "."));
    for (std::size_t m = 0; m < fit.members.size(); ++m) {
        // chosen[m] is the candidate that members[m] was trained from, which gives the size and
        // seed for the note.
        const auto& candidate = fit.candidates[fit.chosen[m]];
        const network::Member member = as_member(fit.members[m], fitted_table.rows.size());
        const std::string member_note = note + "\nMember " + std::to_string(m + 1) + " of " +
                                        std::to_string(fit.members.size()) + ": " + std::to_string(candidate.hidden) +
                                        " hidden units, seed " + std::to_string(candidate.seed) + ".";
        folder.write(member_name(m), network::format_weights(member, member_note));
        folder.write(member_name(m) + ".lu", network::format_factor(member, member_note));
    }
    folder.write("nn-input", target_text(data, command.out));
    folder.write("training.csv", training_csv(data));

    // The committee's own answers, from the files just written.
    const FittedCommittee committee = load_committee(folder.path());
    std::vector<RealPrediction> answers;
    for (std::size_t r = 0; r < data.targets.size(); ++r) {
        std::vector<RealPrediction> members;
        for (const auto& a : member_answers(committee, table_values(data, r, fitted_table.rows.size())))
            members.push_back({a.prediction, a.error_bar});
        answers.push_back(combined(members));
    }
    folder.write("fit.csv", fit_csv(data, fit, answers));
    folder.write("report.txt", report_text(data, fit, command.settings, command.data, kept_table));
    folder.write("parity.svg", parity_svg(data, fit.cross_validated));
    // Comes after the last write, so an exception in any step above leaves the folder uncommitted.
    folder.commit();

    // Judged on the held-out predictions. The answers in `answers` come from members trained on
    // these same rows and would look too good.
    const Quality q = quality_of(fit.cross_validated, data.targets);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr,
                 "pelmora-committee fit: %zu rows used of %zu, %zu members of %zu candidates; cross-validated RMSE "
                 "%.4g, R² %.3f, %.0f %% within one error bar, %.0f %% within two; %.1f s; files in %s\n",
                 data.targets.size(), data.rows_read, fit.members.size(), fit.candidates.size(), q.rmse, q.r_squared,
                 100 * q.within_one, 100 * q.within_two, seconds, command.out.c_str());
}

}  // namespace pelmora::tools
