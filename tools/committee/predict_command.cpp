/*
 * Predicts a property for the records of a CSV table with a fitted committee and writes the
 * answers as CSV. run_predict loads both and builds one RowReader, which looks up its columns
 * once. Records that fail the where conditions are dropped; for the rest the reader lays out
 * values in the order of the committee's table rows, from a formula or from input columns, and
 * notes why a record lies outside. Only predictable records reach the committee, while the others
 * keep their line with empty answers. Output is gathered in one string and written last, so a
 * fault in a late record leaves no partial result.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "committee/committee_answers.hpp"
#include "committee/committee_fit.hpp"
#include "committee/fit_command.hpp"
#include "common/input_error.hpp"
#include "common/replace_file.hpp"
#include "data/csv_table.hpp"
#include "data/formula.hpp"
#include "problem/text_file.hpp"

namespace pelmora::tools {

namespace {

void add_reason(std::string& outside, const std::string& reason) {
    outside += (outside.empty() ? "" : "; ") + reason;
}

// How far a value may lie beyond a bound and still count as at it: the table
// holds its bounds to six significant digits, so the measured alloy at the
// top of a range (33.33333 at.%) would otherwise lie above its own bound
// (33.3333).
double bound_rounding(const TableRow& row) {
    // The larger magnitude sets the slack for both ends, so a lower bound of 0 gets some too. For
    // bounds 0 and 33.3333 it is about 0.00017, and 33.33333 lies only 0.00003 above.
    return 5e-6 * std::max(std::fabs(double{row.low}), std::fabs(double{row.high}));
}

// One row of the data as the committee's table rows see it.
struct TableRowValues {
    // One value per table row, in table order and on the scale of the row's bounds.
    std::vector<double> values;
    std::string outside;  // why the row lies outside what the committee knows; empty if it does not
    // Cleared when a value is missing or an element has no place in the table. A value beyond its
    // bounds only adds a reason and is still predicted.
    bool predictable = true;
};

// Keeps references to the table, the committee and the command, so all three must outlive the
// reader.
class RowReader {
public:
    RowReader(const CsvTable& table, const FittedCommittee& committee, const PredictCommand& command)
        : table_(table), committee_(committee), command_(command) {
        if (!command.formula.empty()) formula_ = table.column(command.formula);
        for (const auto& name : command.inputs) inputs_.push_back(table.column(name));
        // An unused last row takes no column: a table of six rows with one expects five inputs.
        const std::size_t expected = committee.table.rows.size() - (unused_trailing_row() ? 1 : 0);
        if (command.formula.empty() && inputs_.size() != expected)
            throw InputError("--inputs names " + std::to_string(inputs_.size()) + " columns; the committee takes " +
                             std::to_string(expected));
        has_process_ = !command.formula.empty() && process_row();
        if (has_process_) process_ = table.column(committee.table.rows.back().name);
    }

    TableRowValues read(std::size_t record) const {
        TableRowValues row;
        if (!command_.formula.empty()) from_formula(record, row);
        else from_inputs(record, row);
        row.values.resize(committee_.table.rows.size(), 0.5);  // the unused row, at the middle of its bounds
        // Skipped for an unpredictable row, whose gaps hold filler values that would give
        // misleading reasons about bounds.
        for (std::size_t r = 0; r < row.values.size() && row.predictable; ++r) {
            const TableRow& t = committee_.table.rows[r];
            const double slack = bound_rounding(t);
            if (row.values[r] < t.low - slack) add_reason(row.outside, t.name + " below " + formatted("%g", t.low));
            if (row.values[r] > t.high + slack) add_reason(row.outside, t.name + " above " + formatted("%g", t.high));
        }
        return row;
    }

private:
    // Reads the last row without a check, so the committee's table must have at least one row.
    bool unused_trailing_row() const { return committee_.table.rows.back().name == unused_row_name; }
    bool process_row() const { return !unused_trailing_row() && !committee_.base.empty(); }

    double number(std::size_t record, std::size_t column) const {
        double value = 0.0;
        const std::string text = trimmed(table_.records[record][column]);
        if (!parse_number(text, value))
            fail_at(table_.path, table_.lines[record],
                    "\"" + table_.header[column] + "\" is \"" + text + "\", not a number");
        return value;
    }

    void from_formula(std::size_t record, TableRowValues& row) const {
        const std::string& text = table_.records[record][formula_];
        Composition composition;
        try {
            composition = parse_formula(text);
        } catch (const std::invalid_argument& fault) {
            // Turns the parser's exception into an InputError that names the file and line of the
            // record.
            fail_at(table_.path, table_.lines[record], "the formula \"" + text + "\" does not parse: " + fault.what());
        }
        const auto& rows = committee_.table.rows;
        // The last row is not searched for elements; it gets the process value or the filler from
        // read().
        const std::size_t shares = rows.size() - 1;
        // Elements that the formula does not mention stay at zero.
        row.values.assign(shares, 0.0);
        for (const auto& [element, share] : composition) {
            std::size_t r = 0;
            while (r < shares && rows[r].name != element) ++r;
            // When the search ends at r == shares, no row has this element. The base element is
            // then passed over, as its share is no input; another element makes the record
            // unpredictable, since no value could carry it.
            if (r < shares) row.values[r] = share;
            else if (element != committee_.base) {
                add_reason(row.outside, element + " is not an input");
                row.predictable = false;
            }
        }
        if (has_process_) {
            // A blank cell leaves the values one short, and read() pads them to full length.
            if (trimmed(table_.records[record][process_]).empty()) {
                add_reason(row.outside, "no " + rows.back().name);
                row.predictable = false;
            } else {
                row.values.push_back(number(record, process_));
            }
        }
    }

    void from_inputs(std::size_t record, TableRowValues& row) const {
        for (std::size_t c : inputs_) {
            if (trimmed(table_.records[record][c]).empty()) {
                add_reason(row.outside, "no " + table_.header[c]);
                row.predictable = false;
                // A placeholder that keeps the later columns in line with their table rows; it
                // never reaches the committee.
                row.values.push_back(0.0);
            } else {
                row.values.push_back(number(record, c));
            }
        }
    }

    const CsvTable& table_;
    const FittedCommittee& committee_;
    const PredictCommand& command_;
    std::size_t formula_ = 0;
    std::vector<std::size_t> inputs_;
    bool has_process_ = false;
    std::size_t process_ = 0;
};

// Every condition must hold, while the values within one are alternatives. An empty list lets all
// records pass.
bool passes(const CsvTable& table, std::size_t record, const std::vector<std::pair<std::size_t, std::vector<std::string>>>& where) {
    for (const auto& [column, values] : where)
        if (std::find(values.begin(), values.end(), trimmed(table.records[record][column])) == values.end()) return false;
    return true;
}

std::vector<std::pair<std::size_t, std::vector<std::string>>> where_columns(const CsvTable& table,
                                                                             const std::vector<std::string>& where) {
    std::vector<std::pair<std::size_t, std::vector<std::string>>> list;
    for (const auto& text : where) {
        // Splits at the first '=', so a value may contain one itself. "phase=FCC | BCC" gives the
        // column "phase" with the values "FCC" and "BCC".
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            throw InputError("--where \"" + text + "\" needs the form COLUMN=VALUE[|VALUE...]");
        std::vector<std::string> values;
        std::size_t start = equals + 1;
        for (std::size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1)
            values.push_back(trimmed(text.substr(start, bar - start)));
        // The piece after the last bar, or the whole value when there is none. "COLUMN=" thus
        // yields one empty value, which matches blank cells.
        values.push_back(trimmed(text.substr(start)));
        list.emplace_back(table.column(text.substr(0, equals)), values);
    }
    return list;
}

}  // namespace

void run_predict(const PredictCommand& command) {
    const FittedCommittee committee = load_committee(command.committee);
    const CsvTable table = read_csv(command.data);
    const RowReader reader(table, committee, command);
    const auto where = where_columns(table, command.where);
    const bool measured = !command.target.empty();
    // The 0 is only a filler; the index is read only when measured is true.
    const std::size_t target = measured ? table.column(command.target) : 0;

    std::string text;
    if (!command.formula.empty()) text += csv_field(command.formula);
    for (std::size_t k = 0; k < command.inputs.size(); ++k) {
        if (k) text += ',';
        text += csv_field(command.inputs[k]);
    }
    // The column order here must match the order in which the record loop appends its cells.
    text += ",prediction,error_bar";
    if (measured) text += ",measured";
    text += ",outside";
    for (const auto& name : committee.member_names) text += "," + name + "," + name + "_error_bar";
    text += "\n";
    for (std::size_t record = 0; record < table.records.size(); ++record) {
        if (!passes(table, record, where)) continue;
        const auto& fields = table.records[record];
        if (!command.formula.empty()) text += csv_field(fields[table.column(command.formula)]);
        for (std::size_t k = 0; k < command.inputs.size(); ++k)
            {
                if (k) text += ',';
                text += csv_field(trimmed(fields[table.column(command.inputs[k])]));
            }
        const TableRowValues row = reader.read(record);
        // Collected apart because the member cells come last on the line, though they are computed
        // before the mean.
        std::string members;
        if (row.predictable) {
            std::vector<RealPrediction> answers;
            for (const auto& a : member_answers(committee, row.values)) {
                answers.push_back({a.prediction, a.error_bar});
                members += ',';
                members += formatted("%f", a.prediction);
                members += ',';
                members += formatted("%f", a.error_bar);
            }
            const RealPrediction mean = combined(answers);
            text += ',';
            text += formatted("%f", mean.value);
            text += ',';
            text += formatted("%f", mean.error_bar);
        } else {
            text += ",,";
            // Each comma opens an empty cell, two per member: three members give six commas. The
            // line keeps the header's width as long as member_names has one name per member.
            members = std::string(2 * committee.members.size(), ',');
        }
        if (measured) {
            text += ',';
            text += csv_field(trimmed(fields[target]));
        }
        text += ',';
        text += csv_field(row.outside);
        text += members;
        text += '\n';
    }
    if (command.out.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
    else replace_file(command.out, text);
}

}  // namespace pelmora::tools
