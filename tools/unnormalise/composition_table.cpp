/*
 * Converts normalised result blocks to real units and prints them as an aligned table or as CSV.
 * distinct_compositions merges equal blocks and passes each new one to unnormalise, which computes
 * the real values, their bound marks and the balance. Both formatters take the finished
 * compositions with the same ValuesTable, because values and bounds are matched to rows by index
 * alone. The aligned form first builds every cell as text, then measures the column widths, and
 * only then joins the lines.
 */
#include "unnormalise/composition_table.hpp"

#include <algorithm>
#include <cstdio>

#include "base/normalised_units.hpp"
#include "problem/text_file.hpp"

namespace pelmora::tools {

namespace {

// A normalised line is printed with six decimals, so a value at a bound may
// be read back up to half a unit of the last digit beyond it.
constexpr double printed_rounding = 5e-7;

// The normalised range runs from -0.5 at the row's low to 0.5 at its high. When low is greater
// than high, the sides swap: with low 10 and high 0, a normalised 0.6 is -1 in real units, which
// lies below both bounds although 0.6 is above the range.
Bound bound_of(double normalised_value, const TableRow& row) {
    Bound side = Bound::within;
    if (normalised_value < -0.5 - printed_rounding) side = Bound::below;
    if (normalised_value > 0.5 + printed_rounding) side = Bound::above;
    if (row.low > row.high && side != Bound::within) side = side == Bound::below ? Bound::above : Bound::below;
    return side;
}

// The comparison is exact, so blocks that differ in any digit read stay separate. Prediction and
// upper count too, not only the row values.
bool same_chromosome(const ResultBlock& a, const ResultBlock& b) {
    return a.normalised == b.normalised && a.prediction == b.prediction && a.upper == b.upper;
}

}  // namespace

Composition unnormalise(const ValuesTable& table, const ResultBlock& block) {
    // The balance starts at 100 and loses each composition row in turn: rows of 20 and 30 leave
    // 50. It isn't clamped, so shares above 100 in total make it negative. The block must hold a
    // normalised value for each row of the table.
    Composition composition{block.prediction, block.upper, {}, {}, 100.0, 1};
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const TableRow& row = table.rows[r];
        composition.real.push_back(real_value(block.normalised[r], row.low, row.high));
        composition.bound.push_back(bound_of(block.normalised[r], row));
        if (table.is_composition_row(r)) composition.balance -= composition.real.back();
    }
    return composition;
}

std::vector<Composition> distinct_compositions(const ValuesTable& table, const std::vector<ResultBlock>& blocks) {
    std::vector<Composition> compositions;
    // Runs parallel to compositions: entry k is the block that composition k was made from, so the
    // offset of a match is also the index of the composition whose slots go up. The pointers refer
    // into blocks, which isn't changed here.
    std::vector<const ResultBlock*> first_slots;
    for (const ResultBlock& block : blocks) {
        const auto seen = std::find_if(first_slots.begin(), first_slots.end(),
                                       [&](const ResultBlock* first) { return same_chromosome(*first, block); });
        if (seen != first_slots.end()) {
            ++compositions[static_cast<std::size_t>(seen - first_slots.begin())].slots;
            continue;
        }
        first_slots.push_back(&block);
        compositions.push_back(unnormalise(table, block));
    }
    return compositions;
}

std::string base_from_header(const std::string& header) {
    for (const std::string& word : split_words(header))
        if (word.starts_with("base=") && word.size() > 5) return word.substr(5);
    return "";
}

namespace {

std::string fixed(double value, int decimals) {
    char buffer[64];
    // snprintf cuts the text to what fits in the buffer, 63 characters and the terminator.
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string kind_label(const ValuesTable& table, std::size_t r) {
    // Tested before the row's own kind, because the trailing label replaces it.
    if (table.trailing_row() == r) return "trailing";
    switch (table.rows[r].kind()) {
    case RowKind::optimised: return "optimised";
    case RowKind::fixed: return "fixed";
    case RowKind::derived: return "derived";
    }
    return "";
}

const char* mark_of(Bound bound) {
    switch (bound) {
    case Bound::below: return "<";
    case Bound::above: return ">";
    case Bound::within: break;
    }
    // A blank rather than an empty string keeps the cells equally wide. format_aligned also
    // compares with this blank to decide whether the legend is needed.
    return " ";
}

// One line of the table: label, kind, the row's bounds (if any) and one cell
// per chromosome, each a value and its bound mark.
struct Line {
    std::string label;
    std::string kind;
    std::string low;
    std::string high;
    std::vector<std::string> values;
    // One mark for each entry of values; format_aligned reads both with the same index.
    std::vector<std::string> marks;
};

std::string balance_label(const std::string& base) {
    return base.empty() ? "balance" : base;
}

std::vector<Line> table_lines(const ValuesTable& table, const std::vector<Composition>& compositions,
                              const std::string& base) {
    // The loop below fills these three lines by their index, so their order here must match the
    // order in which it adds slots, prediction and upper.
    std::vector<Line> lines{{"slots", "", "", "", {}, {}}, {"prediction", "", "", "", {}, {}},
                            {"upper", "", "", "", {}, {}}};
    for (const auto& c : compositions) {
        lines[0].values.push_back(std::to_string(c.slots));
        lines[1].values.push_back(fixed(c.prediction, 4));
        lines[2].values.push_back(fixed(c.upper, 4));
        for (std::size_t k = 0; k < 3; ++k) lines[k].marks.emplace_back(" ");
    }
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const TableRow& row = table.rows[r];
        Line line{row.name, kind_label(table, r), fixed(row.low, 4), fixed(row.high, 4), {}, {}};
        for (const auto& c : compositions) {
            line.values.push_back(fixed(c.real[r], 4));
            line.marks.emplace_back(mark_of(c.bound[r]));
        }
        lines.push_back(line);
    }
    Line balance{balance_label(base), "balance", "", "", {}, {}};
    for (const auto& c : compositions) {
        balance.values.push_back(fixed(c.balance, 4));
        balance.marks.emplace_back(" ");
    }
    lines.push_back(balance);
    return lines;
}

std::string padded(const std::string& text, std::size_t width, bool right) {
    // The sizes are unsigned, so a text wider than the column would wrap the subtraction to a huge
    // count. Such a text is returned whole, without fill.
    const std::string fill(width > text.size() ? width - text.size() : 0, ' ');
    return right ? fill + text : text + fill;
}

std::string without_trailing_blanks(std::string text) {
    // For a text of blanks only, find_last_not_of gives npos, and npos + 1 is 0, so the whole text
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

// These are the least widths; widths_of only raises them. The label and kind columns start at the
// length of their titles, "row" and "kind".
struct Widths {
    std::size_t label = 3;
    std::size_t kind = 4;
    std::size_t bound = 3;
    std::size_t value = 2;
};

Widths widths_of(const std::vector<Line>& lines) {
    Widths w;
    for (const auto& line : lines) {
        w.label = std::max(w.label, line.label.size());
        w.kind = std::max(w.kind, line.kind.size());
        w.bound = std::max({w.bound, line.low.size(), line.high.size()});
        for (const auto& v : line.values) w.value = std::max(w.value, v.size());
    }
    return w;
}

}  // namespace

std::string format_aligned(const ValuesTable& table, const std::vector<Composition>& compositions,
                           const std::string& base) {
    const auto lines = table_lines(table, compositions, base);
    Widths w = widths_of(lines);
    // The last column has the highest number and so the longest title: ten compositions need three
    // characters for "#10".
    w.value = std::max(w.value, column_title(compositions.size()).size());
    std::string text = padded("row", w.label, false) + "  " + padded("kind", w.kind, false) + "  " +
                       padded("low", w.bound, true) + "  " + padded("high", w.bound, true);
    for (std::size_t c = 0; c < compositions.size(); ++c) {
        text += "  ";
        text += padded(column_title(c + 1), w.value, true);
        text += ' ';  // above the marks
    }
    text = without_trailing_blanks(text) + "\n";
    bool marked = false;
    for (const auto& line : lines) {
        std::string out = padded(line.label, w.label, false) + "  " + padded(line.kind, w.kind, false) + "  " +
                          padded(line.low, w.bound, true) + "  " + padded(line.high, w.bound, true);
        for (std::size_t c = 0; c < line.values.size(); ++c) {
            out += "  " + padded(line.values[c], w.value, true) + line.marks[c];
            marked = marked || line.marks[c] != " ";
        }
        text += without_trailing_blanks(out) + "\n";
    }
    if (marked) text += "< below the row's lower bound, > above its upper bound\n";
    return text;
}

namespace {

std::string csv_field(const std::string& text) {
    // Only a comma or a quote calls for quoting. A name such as a,"b becomes "a,""b" followed by a
    // closing quote.
    if (text.find_first_of(",\"") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string csv_record(const std::vector<std::string>& fields) {
    std::string record;
    for (const auto& field : fields) {
        // The comma depends on whether the record has text yet, so the first field must not be
        // empty. Both uses begin with "chromosome" or a number. Later fields may be empty. Fields
        // must come already quoted where needed.
        if (!record.empty()) record += ',';
        record += field;
    }
    return record + "\n";
}

std::string rows_out_of_bounds(const ValuesTable& table, const Composition& c) {
    std::string names;
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        if (c.bound[r] != Bound::within) names += (names.empty() ? "" : " ") + table.rows[r].name;
    return names;
}

}  // namespace

std::string format_csv(const ValuesTable& table, const std::vector<Composition>& compositions,
                       const std::string& base) {
    std::vector<std::string> header{"chromosome", "slots", "prediction", "upper"};
    for (const auto& row : table.rows) header.push_back(csv_field(row.name));
    header.push_back(csv_field(balance_label(base)));
    header.emplace_back("out_of_bounds");
    std::string text = csv_record(header);
    for (std::size_t k = 0; k < compositions.size(); ++k) {
        const Composition& c = compositions[k];
        // The fields must follow the header's order: four leading ones, one per row, the balance,
        // then the names out of bounds. With three rows, each record has nine fields. The last one
        // is empty when all rows are within bounds, and the record then ends in a comma.
        std::vector<std::string> fields{std::to_string(k + 1), std::to_string(c.slots), fixed(c.prediction, 6),
                                        fixed(c.upper, 6)};
        for (double v : c.real) fields.push_back(fixed(v, 6));
        fields.push_back(fixed(c.balance, 6));
        fields.push_back(csv_field(rows_out_of_bounds(table, c)));
        text += csv_record(fields);
    }
    return text;
}

}  // namespace pelmora::tools
