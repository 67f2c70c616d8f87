/*
 * Gathers the names and units for a values table from its header line and the spec1.t1 beside it,
 * and turns normalised genes back into real values. units_of_table() hands both texts to
 * units_from(), which fills a Units. Its is_share() then decides which rows count towards the
 * composition: of_row() picks a unit by it, and balance_of() picks the values to subtract.
 */
#include "problem/units.hpp"

#include <algorithm>
#include <cctype>

#include "base/normalised_units.hpp"
#include "problem/text_file.hpp"
#include "problem/tracked_elements.hpp"

namespace pelmora {
namespace {

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text) {
    // Lines are cut at "\n" alone, so a "\r" before it must be trimmed here.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// "# Property: yield strength, MPa." gives the name and the unit.
void read_property_line(const std::string& spec_text, Units& units) {
    std::size_t start = 0;
    while (start < spec_text.size()) {
        std::size_t end = spec_text.find('\n', start);
        if (end == std::string::npos) end = spec_text.size();
        const std::string line = trimmed(spec_text.substr(start, end - start));
        start = end + 1;
        if (!line.starts_with('#')) continue;
        const std::string body = trimmed(line.substr(1));
        if (!lowercase(body).starts_with("property:")) continue;
        std::string rest = trimmed(body.substr(9));
        if (rest.ends_with('.')) rest.pop_back();
        // The last comma divides name and unit: "strength, aged, MPa" gives "strength, aged" and
        // "MPa". Without a comma the whole rest is the name and the unit stays untouched.
        const std::size_t comma = rest.rfind(',');
        units.property_name = trimmed(rest.substr(0, comma));
        if (comma != std::string::npos) units.property = trimmed(rest.substr(comma + 1));
        // The first property line wins; later ones are not looked at.
        return;
    }
}

}  // namespace

std::string Units::of_row(const ValuesTable& table, std::size_t r) const {
    const auto own = rows.find(table.rows[r].name);
    if (own != rows.end()) return own->second;
    return is_share(table, r) ? composition : "";
}

bool Units::is_share(const ValuesTable& table, std::size_t r) const {
    const TableRow& row = table.rows[r];
    if (row.kind() == RowKind::derived || table.trailing_row() == r) return false;
    if (row.kind() == RowKind::optimised) return true;
    // Only fixed rows get this far. An optimised row above counts as a share even when it has a
    // unit of its own.
    const auto own = rows.find(row.name);
    return own == rows.end() || own->second == composition;
}

Units units_from(const std::string& values_header, const std::string& spec_text) {
    Units units;
    // Must come before the header words, so that a property= there overwrites the unit from the
    // spec text.
    read_property_line(spec_text, units);
    for (const std::string& word : split_words(values_header)) {
        const std::size_t equals = word.find('=');
        // Skips words without "=", with an empty key or with an empty value. The first "="
        // divides, so a value may hold further ones.
        if (equals == 0 || equals == std::string::npos || equals + 1 == word.size()) continue;
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        if (key == "base")
            units.base = value;
        else if (key == "composition")
            units.composition = value;
        else if (key == "property")
            units.property = value;
        else
            units.rows[key] = value;
    }
    return units;
}

Units units_of_table(const ValuesTable& table) {
    const std::size_t slash = table.path.rfind('/');
    const std::string spec_path = (slash == std::string::npos ? "" : table.path.substr(0, slash + 1)) + "spec1.t1";
    std::string spec_text;
    try {
        spec_text = read_text_file(spec_path.c_str(), 1 << 20).value_or("");
    } catch (const FatalError&) {  // not a regular file: no names from it
    }
    return units_from(table.header, spec_text);
}

std::string with_unit(const std::string& name, const std::string& unit) {
    return unit.empty() ? name : name + " [" + unit + "]";
}

std::vector<double> real_values(const ValuesTable& table, const float* genes) {
    std::vector<double> real;
    TrackedElements tracked;
    for (const TableRow& row : table.rows) {
        // Rows are taken in table order because a derived row sees only what the rows above it
        // recorded.
        float* record = tracked.slot_for(row.name);
        switch (row.kind()) {
        case RowKind::optimised: {
            // genes advances for optimised rows alone, so the array must hold one gene for each of
            // them.
            const double value = real_value(*genes++, row.low, row.high);
            if (record) *record = static_cast<float>(value);
            real.push_back(value);
            break;
        }
        case RowKind::fixed:
            if (record) *record = row.f;
            real.push_back(row.f);
            break;
        case RowKind::derived:
            // With Ti 2, Nb 4, C 0.5 and N 0.5 this is (0.5 + 0.5) / 1 = 1.
            real.push_back(tracked.ratio());
            break;
        }
    }
    return real;
}

bool genes_within_bounds(const float* genes, std::size_t count) {
    // A NaN gene fails both comparisons and so counts as out of bounds.
    return std::all_of(genes, genes + count, [](float g) { return g >= -0.5F && g <= 0.5F; });
}

// real must hold one value per table row, in row order, as real_values() returns it. Shares of
// 12.5 and 7.5 leave 80.
double balance_of(const ValuesTable& table, const Units& units, const std::vector<double>& real) {
    double balance = 100.0;
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        if (units.is_share(table, r)) balance -= real[r];
    return balance;
}

}  // namespace pelmora
