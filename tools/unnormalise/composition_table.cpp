#include "unnormalise/composition_table.hpp"

#include <algorithm>
#include <cstdio>

namespace pelmora::tools {

Composition unnormalise(const ValuesTable& table, const ResultBlock& block) {
    Composition composition{block.prediction, block.upper, {}, 100.0};
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        composition.real.push_back(to_real(block.normalised[r], table.rows[r]));
        if (table.is_composition_row(r)) composition.balance -= composition.real.back();
    }
    return composition;
}

namespace {

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string kind_label(const ValuesTable& table, std::size_t r) {
    if (table.trailing_row() == r) return "trailing";
    switch (table.rows[r].kind()) {
    case RowKind::optimised: return "optimised";
    case RowKind::fixed: return "fixed";
    case RowKind::derived: return "derived";
    }
    return "";
}

// Label, kind and one value per block.
struct Line {
    std::string label;
    std::string kind;
    std::vector<double> values;
};

std::vector<Line> table_lines(const ValuesTable& table, const std::vector<Composition>& blocks) {
    std::vector<Line> lines{{"prediction", "", {}}, {"upper", "", {}}};
    for (const auto& c : blocks) {
        lines[0].values.push_back(c.prediction);
        lines[1].values.push_back(c.upper);
    }
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        Line line{table.rows[r].name, kind_label(table, r), {}};
        for (const auto& c : blocks) line.values.push_back(c.real[r]);
        lines.push_back(line);
    }
    Line balance{"balance", "rest", {}};
    for (const auto& c : blocks) balance.values.push_back(c.balance);
    lines.push_back(balance);
    return lines;
}

std::string padded(const std::string& text, std::size_t width, bool right) {
    const std::string fill(width > text.size() ? width - text.size() : 0, ' ');
    return right ? fill + text : text + fill;
}

}  // namespace

std::string format_aligned(const ValuesTable& table, const std::vector<Composition>& blocks) {
    const auto lines = table_lines(table, blocks);
    std::size_t label_width = 0;
    std::size_t value_width = 0;
    for (const auto& line : lines) {
        label_width = std::max(label_width, line.label.size());
        for (double v : line.values) value_width = std::max(value_width, fixed(v, 4).size());
    }
    const std::size_t kind_width = 9;
    std::string text = padded("row", label_width, false) + "  " + padded("kind", kind_width, false);
    for (std::size_t b = 0; b < blocks.size(); ++b) text += "  " + padded("#" + std::to_string(b + 1), value_width, true);
    text += "\n";
    for (const auto& line : lines) {
        std::string out = padded(line.label, label_width, false) + "  " + padded(line.kind, kind_width, false);
        for (double v : line.values) out += "  " + padded(fixed(v, 4), value_width, true);
        text += out + "\n";
    }
    return text;
}

namespace {

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

std::string format_csv(const ValuesTable& table, const std::vector<Composition>& blocks) {
    const auto lines = table_lines(table, blocks);
    std::string text = "block";
    for (const auto& line : lines) text += "," + csv_field(line.label);
    text += "\n";
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        text += std::to_string(b + 1);
        for (const auto& line : lines) text += "," + fixed(line.values[b], 6);
        text += "\n";
    }
    return text;
}

}  // namespace pelmora::tools
