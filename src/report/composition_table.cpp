/*
 * Turns the normalised chromosomes of a result file into real units and sets them out as an
 * aligned text table or as CSV. The path starts in distinct_compositions, which merges blocks with
 * the same chromosome, converts each new one through unnormalise and sorts them by error. Both
 * formatters then take that list. The vectors inside a Composition are indexed by table row, so a
 * formatter needs the same table the list was made with. The aligned form passes through Line
 * records, because column widths are known only once every cell is text; the CSV form writes its
 * fields directly.
 */
#include "report/composition_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/normalised_units.hpp"
#include "problem/text_file.hpp"

namespace pelmora {

namespace {

// A normalised line is printed with six decimals, so a value at a bound may
// be read back up to half a unit of the last digit beyond it.
constexpr double printed_rounding = 5e-7;

// Works on the normalised scale, where -0.5 is the row's low and 0.5 its high. When low is greater
// than high the two ends change places, so the side is swapped: with low 8 and high 2, a value of
// -0.6 becomes 8.6, which lies above the range and not below it.
Bound bound_of(double normalised_value, const TableRow& row) {
    Bound side = Bound::within;
    if (normalised_value < -0.5 - printed_rounding) side = Bound::below;
    if (normalised_value > 0.5 + printed_rounding) side = Bound::above;
    if (row.low > row.high && side != Bound::within) side = side == Bound::below ? Bound::above : Bound::below;
    return side;
}

// The same chromosome as far as the committee sees it: a row it does not
// depend on may differ.
bool same_chromosome(const ValuesTable& table, const ResultBlock& a, const ResultBlock& b) {
    // Values are compared exactly, so chromosomes that differ in the last printed digit stay
    // apart. The size test also keeps the loop from reading past the end of b.
    if (a.prediction != b.prediction || a.upper != b.upper || a.normalised.size() != b.normalised.size()) return false;
    for (std::size_t r = 0; r < a.normalised.size(); ++r)
        if (a.normalised[r] != b.normalised[r] && !table.is_unused_row(r)) return false;
    return true;
}

}  // namespace

// Needs at least one normalised value per table row, which read_result_blocks ensures when it was
// given the same table. For example, 0.1 in a row from 2 to 7 becomes 0.6 * 5 + 2 = 5.
Composition unnormalise(const ValuesTable& table, const Units& units, const ResultBlock& block) {
    // The two empty vectors are real and bound, filled by the loop. The balance of 100 is only a
    // start value, and the slot count of 1 stands for this block itself.
    Composition composition{block.prediction, block.upper, {}, {}, 100.0, 1};
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const TableRow& row = table.rows[r];
        composition.real.push_back(real_value(block.normalised[r], row.low, row.high));
        // The value of an unused row means nothing, so it counts as within and is never marked or
        // listed as out of bounds.
        composition.bound.push_back(table.is_unused_row(r) ? Bound::within : bound_of(block.normalised[r], row));
    }
    // Comes after the loop because the balance is worked out from the real values of all the rows.
    composition.balance = balance_of(table, units, composition.real);
    return composition;
}

std::vector<Composition> distinct_compositions(const ValuesTable& table, const Units& units,
                                               const std::vector<ResultBlock>& blocks) {
    std::vector<Composition> compositions;
    // Points into blocks, which must stay unchanged during the loop. Entry i is the block from
    // which compositions[i] was made.
    std::vector<const ResultBlock*> first_slots;
    for (const ResultBlock& block : blocks) {
        const auto seen = std::find_if(first_slots.begin(), first_slots.end(),
                                       [&](const ResultBlock* first) { return same_chromosome(table, *first, block); });
        if (seen != first_slots.end()) {
            // The position found in first_slots is also the position in compositions, so both
            // vectors must grow together.
            ++compositions[static_cast<std::size_t>(seen - first_slots.begin())].slots;
            continue;
        }
        first_slots.push_back(&block);
        compositions.push_back(unnormalise(table, units, block));
    }
    // Sorting has to wait until all blocks are counted, since it breaks the pairing with
    // first_slots. The stable sort is what keeps equal errors in the order of their first slots.
    std::stable_sort(compositions.begin(), compositions.end(), [](const Composition& a, const Composition& b) {
        return a.upper - a.prediction < b.upper - b.prediction;
    });
    return compositions;
}

namespace {

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// The order of the tests matters: an unused row is also the trailing row, and a trailing row is
// also optimised, so the narrowest label is tried first.
std::string kind_label(const ValuesTable& table, std::size_t r) {
    if (table.is_unused_row(r)) return "not used";
    // An empty optional equals no index, so a table without a trailing row falls through to the
    // switch.
    if (table.trailing_row() == r) return "trailing";
    switch (table.rows[r].kind()) {
    case RowKind::optimised: return "optimised";
    case RowKind::fixed: return "fixed";
    case RowKind::derived: return "derived";
    }
    return "";
}

// Each mark is one character wide, a blank included, so the columns after it stay in line.
const char* mark_of(Bound bound) {
    switch (bound) {
    case Bound::below: return "<";
    case Bound::above: return ">";
    case Bound::within: break;
    }
    return " ";
}

// The decimals that show a row of this range to about three digits: one for
// a range of 10 to 100, three for 0.1 to 1; at least one, at most six.
int decimals_for(double range) {
    // Equal bounds give a range of zero, which has no usable logarithm. Written as a negated
    // comparison, the test catches NaN as well.
    if (!(range > 0.0) || !std::isfinite(range)) return 4;
    // A range of 25 gives 2 - 1 = 1 decimal and 0.5 gives 2 + 1 = 3. A range of 500 would give 0
    // and is raised to 1.
    return std::clamp(2 - static_cast<int>(std::floor(std::log10(range))), 1, 6);
}

// One line of the table: label, kind, unit, the row's bounds (if any) and one
// cell per chromosome, each a value and its bound mark.
struct Line {
    std::string label;
    std::string kind;
    std::string unit;
    std::string low;
    std::string high;
    // values and marks must have the same length, as format_aligned reads both with one index.
    std::vector<std::string> values;
    std::vector<std::string> marks;
};

// The decimals of the prediction: one for values of tens and more.
int prediction_decimals(const std::vector<Composition>& compositions) {
    // One count of decimals serves all columns, so a single value of 10 or more switches the whole
    // line to one decimal. An empty list leaves 0 and gives four.
    double largest = 0.0;
    for (const auto& c : compositions) largest = std::max({largest, std::fabs(c.prediction), std::fabs(c.upper)});
    return largest >= 10.0 ? 1 : 4;
}

std::vector<Line> table_lines(const ValuesTable& table, const Units& units,
                              const std::vector<Composition>& compositions) {
    // The loop below fills these three lines by index, so their order is tied to it.
    std::vector<Line> lines{{"slots", "", "", "", "", {}, {}},
                            {"prediction", "", units.property, "", "", {}, {}},
                            {"upper", "", units.property, "", "", {}, {}}};
    const int shown = prediction_decimals(compositions);
    for (const auto& c : compositions) {
        lines[0].values.push_back(std::to_string(c.slots));
        lines[1].values.push_back(fixed(c.prediction, shown));
        lines[2].values.push_back(fixed(c.upper, shown));
        for (std::size_t k = 0; k < 3; ++k) lines[k].marks.emplace_back(" ");
    }
    // The balance is shown as finely as the finest share: shares with ranges of 20 and 0.5 need
    // one and three decimals, so it gets three.
    int share_decimals = 1;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const TableRow& row = table.rows[r];
        // The absolute value lets rows with reversed bounds get the same decimals as others.
        const int decimals = decimals_for(std::fabs(static_cast<double>(row.high) - static_cast<double>(row.low)));
        if (units.is_share(table, r)) share_decimals = std::max(share_decimals, decimals);
        // A row the committee does not depend on has no bounds to keep.
        const bool bounded = !table.is_unused_row(r);
        Line line{row.name, kind_label(table, r), units.of_row(table, r), bounded ? fixed(row.low, decimals) : "",
                  bounded ? fixed(row.high, decimals) : "", {}, {}};
        for (const auto& c : compositions) {
            line.values.push_back(fixed(c.real[r], decimals));
            line.marks.emplace_back(mark_of(c.bound[r]));
        }
        lines.push_back(line);
    }
    Line balance{units.balance_name(), "balance", units.composition, "", "", {}, {}};
    for (const auto& c : compositions) {
        balance.values.push_back(fixed(c.balance, share_decimals));
        // Shares that add up to 105 leave -5, which is marked. The test uses the unrounded
        // balance, so -0.04 can appear as -0.0 with a mark.
        balance.marks.emplace_back(c.balance < 0.0 ? "<" : " ");
    }
    lines.push_back(balance);
    return lines;
}

// The width a text takes on the terminal: UTF-8 continuation bytes take none.
std::size_t shown_width(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A text wider than the column is returned whole; the comparison keeps the unsigned subtraction
// from wrapping round.
std::string padded(const std::string& text, std::size_t width, bool right) {
    const std::size_t shown = shown_width(text);
    const std::string fill(width > shown ? width - shown : 0, ' ');
    return right ? fill + text : text + fill;
}

std::string without_trailing_blanks(std::string text) {
    // For a text of blanks only, the search returns npos, and adding 1 wraps to 0, so everything
    // is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// "#3": the title of the third chromosome's column.
std::string column_title(std::size_t number) {
    std::string title = std::to_string(number);
    title.insert(title.begin(), '#');
    return title;
}

struct Widths {
    std::size_t label = 3;
    std::size_t kind = 4;
    std::size_t unit = 4;
    std::size_t bound = 3;
    std::size_t value = 2;
};

// Labels and units may hold UTF-8 and are measured as shown; kinds and numbers are plain ASCII,
// where the byte count is the width.
Widths widths_of(const std::vector<Line>& lines) {
    Widths w;
    for (const auto& line : lines) {
        w.label = std::max(w.label, shown_width(line.label));
        w.kind = std::max(w.kind, line.kind.size());
        w.unit = std::max(w.unit, shown_width(line.unit));
        w.bound = std::max({w.bound, line.low.size(), line.high.size()});
        for (const auto& v : line.values) w.value = std::max(w.value, v.size());
    }
    return w;
}

}  // namespace

std::string format_aligned(const ValuesTable& table, const Units& units, const std::vector<Composition>& compositions) {
    const auto lines = table_lines(table, units, compositions);
    Widths w = widths_of(lines);
    // The last title is the longest: with ten chromosomes "#10" needs three places.
    w.value = std::max(w.value, column_title(compositions.size()).size());
    // The unit column only when the files name some unit.
    const bool units_named = std::any_of(lines.begin(), lines.end(), [](const Line& l) { return !l.unit.empty(); });
    // Leaves out the gap along with the cell. The title and all lines go through it, so they gain
    // or lose the column together.
    const auto unit_cell = [&](const std::string& unit) { return units_named ? padded(unit, w.unit, false) + "  " : ""; };
    std::string text = padded("row", w.label, false) + "  " + padded("kind", w.kind, false) + "  " +
                       unit_cell("unit") + padded("low", w.bound, true) + "  " + padded("high", w.bound, true);
    for (std::size_t c = 0; c < compositions.size(); ++c) {
        text += "  ";
        text += padded(column_title(c + 1), w.value, true);
        text += ' ';  // above the marks
    }
    text = without_trailing_blanks(text) + "\n";
    bool marked = false;
    for (const auto& line : lines) {
        std::string out = padded(line.label, w.label, false) + "  " + padded(line.kind, w.kind, false) + "  " +
                          unit_cell(line.unit) + padded(line.low, w.bound, true) + "  " +
                          padded(line.high, w.bound, true);
        for (std::size_t c = 0; c < line.values.size(); ++c) {
            out += "  " + padded(line.values[c], w.value, true) + line.marks[c];
            // Remembers whether any mark was printed, so that the legend appears only when there
            // is something to explain.
            marked = marked || line.marks[c] != " ";
        }
        text += without_trailing_blanks(out) + "\n";
    }
    if (marked) text += "< below the row's lower bound (a negative balance), > above its upper bound\n";
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        if (table.is_unused_row(r))
            text += table.rows[r].name + ": the committee does not depend on this row; its value means nothing\n";
    return text;
}

namespace {

// The comma depends on the record being non-empty, so the first field must not be empty; here it
// is "chromosome" or a number. Fields that need quoting must arrive already quoted.
std::string csv_record(const std::vector<std::string>& fields) {
    std::string record;
    for (const auto& field : fields) {
        if (!record.empty()) record += ',';
        record += field;
    }
    return record + "\n";
}

void add_word(std::string& words, const std::string& word) {
    if (!words.empty()) words += ' ';
    words += word;
}

std::string rows_out_of_bounds(const ValuesTable& table, const Units& units, const Composition& c) {
    std::string names;
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        if (c.bound[r] != Bound::within) add_word(names, table.rows[r].name);
    if (c.balance < 0.0) add_word(names, units.balance_name());
    return names;
}

}  // namespace

std::string format_csv(const ValuesTable& table, const Units& units, const std::vector<Composition>& compositions) {
    // The columns must keep the order in which the loop below fills its fields: four fixed ones,
    // the table rows, the balance and the names out of bounds.
    std::vector<std::string> header{"chromosome", "slots", "prediction", "upper"};
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        header.push_back(csv_field(with_unit(table.rows[r].name, units.of_row(table, r))));
    header.push_back(csv_field(with_unit(units.balance_name(), units.composition)));
    header.emplace_back("out_of_bounds");
    std::string text = csv_record(header);
    for (std::size_t k = 0; k < compositions.size(); ++k) {
        const Composition& c = compositions[k];
        // Numbering starts at 1, as in the column titles of the aligned table, so the same list
        // gives the same numbers in both.
        std::vector<std::string> fields{std::to_string(k + 1), std::to_string(c.slots), fixed(c.prediction, 6),
                                        fixed(c.upper, 6)};
        for (double v : c.real) fields.push_back(fixed(v, 6));
        fields.push_back(fixed(c.balance, 6));
        fields.push_back(csv_field(rows_out_of_bounds(table, units, c)));
        text += csv_record(fields);
    }
    return text;
}

}  // namespace pelmora
