/*
 * Turns a CSV table into the numeric rows a fit learns from, and deals those rows to
 * cross-validation folds. choose_rows looks up the columns, then passes each record through the
 * filters, which either make it a Candidate or count it in Skips. The base and the inputs are
 * settled after that, since both can depend on which rows survived. The per-row vectors of FitData
 * are then filled side by side, so one index means the same row in each. grouped_folds works on
 * that result and relies on its group numbers running from 0 without gaps.
 */
#include "committee/fit_data.hpp"

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>

#include "common/input_error.hpp"
#include "data/formula.hpp"

namespace pelmora::tools {

namespace {

// Empty parts are kept and there is always at least one part: "A||B" gives "A", "" and "B", and an
// empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

struct Condition {
    std::size_t column;
    std::string name;
    std::vector<std::string> values;
};

std::vector<Condition> conditions(const CsvTable& table, const std::vector<std::string>& where) {
    std::vector<Condition> list;
    for (const auto& text : where) {
        // The first '=' ends the column name, so a value may itself contain '='.
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            throw InputError("--where \"" + text + "\" needs the form COLUMN=VALUE[|VALUE...]");
        const std::string name = text.substr(0, equals);
        auto values = split(text.substr(equals + 1), '|');
        // Values are trimmed because choose_rows compares them with trimmed cells: "Type=A | B"
        // accepts "A" and "B", and "Type=" accepts a blank cell.
        for (auto& value : values) value = trimmed(value);
        list.push_back({table.column(name), name, values});
    }
    return list;
}

// Callers test for a blank cell first, so a missing value skips its row, while text that is no
// number ends the run here with its place in the file.
double number_in(const CsvTable& table, std::size_t record, std::size_t column, const std::string& what) {
    const std::string text = trimmed(table.records[record][column]);
    double value = 0.0;
    if (!parse_number(text, value))
        fail_at(table.path, table.lines[record],
                what + " \"" + table.header[column] + "\" is \"" + text + "\", not a number");
    return value;
}

// A row on its way into the data: its composition or input values.
struct Candidate {
    // Index into table.records, kept so that the label and the line number can still be fetched
    // after other rows were dropped.
    std::size_t record;
    Composition composition;
    std::vector<double> inputs;
    double process = 0.0;
    double target = 0.0;
};

class Skips {
public:
    void add(const std::string& reason) {
        // A plain search through a vector keeps the reasons in the order of their first skip,
        // which a map sorted by reason would lose.
        for (auto& entry : counts_)
            if (entry.first == reason) return void(++entry.second);
        counts_.emplace_back(reason, 1);
    }
    std::vector<std::pair<std::string, std::size_t>> counts() const { return counts_; }

private:
    std::vector<std::pair<std::string, std::size_t>> counts_;
};

// Every element of the composition must be listed; an empty list sets no limit.
bool allowed(const Composition& composition, const std::vector<std::string>& elements) {
    if (elements.empty()) return true;
    return std::all_of(composition.begin(), composition.end(), [&](const auto& entry) {
        return std::find(elements.begin(), elements.end(), entry.first) != elements.end();
    });
}

// An element missing from the composition has the share 0, so rows with different elements still
// give input vectors of equal length.
double share_of(const Composition& composition, const std::string& element) {
    for (const auto& [name, share] : composition)
        if (name == element) return share;
    return 0.0;
}

// The base by default: the element found in most rows, then the one with the
// larger total share, then the one met first.
std::string default_base(const std::vector<Candidate>& rows, const std::vector<std::string>& elements) {
    // Stays empty when there are no elements, as when every row was skipped.
    std::string best;
    std::pair<std::size_t, double> best_score{0, 0.0};
    for (const auto& element : elements) {
        // Pairs compare by row count first and by total share on a tie: 10 rows totalling 600 beat
        // 9 rows totalling 800. Because the comparison below is strict, a full tie stays with the
        // earlier element.
        std::pair<std::size_t, double> score{0, 0.0};
        for (const auto& row : rows) {
            const double share = share_of(row.composition, element);
            if (share > 0) ++score.first;
            score.second += share;
        }
        if (best.empty() || score > best_score) {
            best = element;
            best_score = score;
        }
    }
    return best;
}

// The order of first appearance becomes the order of the inputs when the choice names no elements,
// so sorting the table differently can reorder them.
std::vector<std::string> elements_met(const std::vector<Candidate>& rows) {
    std::vector<std::string> elements;
    for (const auto& row : rows)
        for (const auto& [element, share] : row.composition)
            if (std::find(elements.begin(), elements.end(), element) == elements.end()) elements.push_back(element);
    return elements;
}

// One row with a share above 0 is enough; rows without the base stay in the data.
void check_base(const std::vector<Candidate>& rows, const std::string& base, const std::string& path) {
    for (const auto& row : rows)
        if (share_of(row.composition, base) > 0) return;
    fail_in(path, "no row used has the base element " + base);
}

void check_target_varies(const std::vector<double>& targets, const std::string& path, const std::string& target) {
    // Must come before the next test, which reads targets[0]. Equal targets are refused as well
    // because R² divides by their spread, which would be 0.
    if (targets.empty()) fail_in(path, "no row is left to fit");
    if (std::all_of(targets.begin(), targets.end(), [&](double t) { return t == targets[0]; }))
        fail_in(path, "the target \"" + target + "\" has the same value in every row used; there is nothing to fit");
}

// Rows of the same composition (and the same inputs) get the same group.
std::vector<std::size_t> groups_of(const std::vector<std::vector<double>>& keys) {
    std::map<std::vector<double>, std::size_t> index;
    std::vector<std::size_t> groups;
    // index.size() is read before the insertion, so a new key takes the next free number and a
    // known key keeps its own: keys A, B, A give 0, 1, 0. Keys match when all their numbers are
    // exactly equal.
    for (const auto& key : keys) groups.push_back(index.try_emplace(key, index.size()).first->second);
    return groups;
}

}  // namespace

FitData choose_rows(const CsvTable& table, const RowChoice& choice) {
    const std::size_t target = table.column(choice.target);
    const bool by_formula = !choice.formula.empty();
    const std::size_t formula = by_formula ? table.column(choice.formula) : 0;
    std::vector<std::size_t> input_columns;
    for (const auto& name : choice.inputs) input_columns.push_back(table.column(name));
    const bool has_process = !choice.process.empty();
    const std::size_t process = has_process ? table.column(choice.process) : 0;
    const auto where = conditions(table, choice.where);

    Skips skips;
    std::vector<Candidate> rows;
    for (std::size_t r = 0; r < table.records.size(); ++r) {
        const auto& fields = table.records[r];
        // A row needs every condition met, and a condition is met by any one of its values. The
        // first unmet condition names the reason, so a row is counted once.
        const auto unmet = std::find_if(where.begin(), where.end(), [&](const Condition& c) {
            const auto& v = c.values;
            return std::find(v.begin(), v.end(), trimmed(fields[c.column])) == v.end();
        });
        if (unmet != where.end()) {
            skips.add("\"" + unmet->name + "\" not one of the --where values");
            continue;
        }
        // Comes after the conditions, so an unreadable target in a row they leave out does not
        // stop the fit.
        if (trimmed(fields[target]).empty()) {
            skips.add("no target value");
            continue;
        }
        Candidate row{r, {}, {}, 0.0, number_in(table, r, target, "the target")};
        if (by_formula) {
            try {
                row.composition = parse_formula(fields[formula]);
            } catch (const std::invalid_argument& fault) {
                fail_at(table.path, table.lines[r], "the formula \"" + fields[formula] + "\" does not parse: " + fault.what());
            }
            if (!allowed(row.composition, choice.elements)) {
                skips.add("an element outside --elements");
                continue;
            }
        } else {
            const auto empty = std::find_if(input_columns.begin(), input_columns.end(),
                                            [&](std::size_t c) { return trimmed(fields[c]).empty(); });
            if (empty != input_columns.end()) {
                skips.add("no value for the input \"" + table.header[*empty] + "\"");
                continue;
            }
            for (std::size_t c : input_columns) row.inputs.push_back(number_in(table, r, c, "the input"));
        }
        if (has_process) {
            if (trimmed(fields[process]).empty()) {
                skips.add("no value for the process variable");
                continue;
            }
            row.process = number_in(table, r, process, "the process variable");
        }
        rows.push_back(std::move(row));
    }

    FitData data;
    // Equals the rows kept plus the sum of the skip counts, since each record ends as one or the
    // other.
    data.rows_read = table.records.size();
    data.skipped = skips.counts();
    data.target = choice.target;
    data.process = choice.process;
    if (by_formula) {
        // Elements named in the choice become inputs even if no row contains them; such an input
        // is 0 in every row.
        const auto elements = choice.elements.empty() ? elements_met(rows) : choice.elements;
        data.base = choice.base.empty() ? default_base(rows, elements) : choice.base;
        // Without rows this check would blame the base, so it is left to check_target_varies below
        // to report that no row is left.
        if (!rows.empty()) check_base(rows, data.base, table.path);
        for (const auto& element : elements)
            if (element != data.base) data.input_names.push_back(element);
    } else {
        data.input_names = choice.inputs;
    }
    // Taken before the process is appended, so that the names below this index are those of
    // elements or input columns.
    const std::size_t shares = data.input_names.size();
    if (has_process) data.input_names.push_back(choice.process);

    std::vector<std::vector<double>> keys;
    for (const auto& row : rows) {
        std::vector<double> values = row.inputs;
        if (by_formula) {
            for (std::size_t k = 0; k < shares; ++k) values.push_back(share_of(row.composition, data.input_names[k]));
            // The key leaves out the process value, so one composition measured at two process
            // values forms one group and cannot be split between training and held-out rows.
            keys.push_back(values);
            keys.back().push_back(share_of(row.composition, data.base));
        } else {
            keys.push_back(values);
        }
        // Appended after the key was copied, and last, to match its place in input_names.
        if (has_process) values.push_back(row.process);
        std::string label = by_formula ? table.records[row.record][formula] : "";
        for (std::size_t c : input_columns) {
            if (!label.empty()) label += ' ';
            label += trimmed(table.records[row.record][c]);
        }
        data.labels.push_back(label);
        data.lines.push_back(table.lines[row.record]);
        data.values.push_back(values);
        data.targets.push_back(row.target);
    }
    data.groups = groups_of(keys);
    check_target_varies(data.targets, table.path, choice.target);
    return data;
}

std::vector<int> grouped_folds(const FitData& data, int folds, std::uint64_t seed, const std::string& path) {
    // groups_of numbers without gaps from 0, so the largest number plus one is the count of
    // groups.
    const std::size_t groups = data.groups.empty() ? 0 : *std::max_element(data.groups.begin(), data.groups.end()) + 1;
    if (groups < static_cast<std::size_t>(folds))
        fail_in(path, std::to_string(data.targets.size()) + " rows of " + std::to_string(groups) +
                          " distinct compositions are fewer than the " + std::to_string(folds) + " folds");
    std::vector<std::size_t> size(groups, 0);
    for (std::size_t g : data.groups) ++size[g];
    // Fisher-Yates with exact integer draws, the same on every platform.
    std::vector<std::size_t> order(groups);
    for (std::size_t g = 0; g < groups; ++g) order[g] = g;
    // The standard fixes the sequence of this engine for a given seed, but not the results of
    // std::shuffle or the distributions; changing the draw below would change the folds of
    // existing seeds.
    std::mt19937_64 engine(seed);
    for (std::size_t k = groups; k > 1; --k) std::swap(order[k - 1], order[engine() % k]);
    std::vector<int> fold_of_group(groups, 0);
    std::vector<std::size_t> rows_in(static_cast<std::size_t>(folds), 0);
    for (std::size_t g : order) {
        // On a tie the lowest fold wins. With 2 folds and groups of 4, 1, 1 and 3 rows in shuffled
        // order, the folds get 0, 1, 1, 1 and end with 4 and 5 rows. No fold stays empty, as there
        // are at least as many groups as folds and an empty fold is always the smallest.
        const auto fold = static_cast<std::size_t>(std::min_element(rows_in.begin(), rows_in.end()) - rows_in.begin());
        fold_of_group[g] = static_cast<int>(fold);
        rows_in[fold] += size[g];
    }
    std::vector<int> folds_of_rows;
    for (std::size_t g : data.groups) folds_of_rows.push_back(fold_of_group[g]);
    return folds_of_rows;
}

}  // namespace pelmora::tools
