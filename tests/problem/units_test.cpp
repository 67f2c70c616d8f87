// The names and units that the values header and spec1.t1 give the tools.
#include <gtest/gtest.h>


#include "problem/units.hpp"

namespace pelmora {
namespace {

// The header is the text before the first line break, while parse_values gets the whole text
// because it skips the header line itself.
ValuesTable table_of(const std::string& text) { return {"values", text.substr(0, text.find('\n')), parse_values(text)}; }

TEST(Units, PropertyFromSpec1T1UnlessValuesNamesIt) {
    struct Case {
        const char* header;
        const char* spec1_t1;  // the text of spec1.t1
        const char* name;
        const char* unit;
    } const cases[] = {
        {"name x flag", "# Synthetic.\n# Property: yield strength, MPa.\ninputs 2\n", "yield strength", "MPa"},
        {"name x flag", "#property:hardness,HV\n", "hardness", "HV"},
        {"name x flag", "# Property: elongation\n", "elongation", ""},
        {"name x flag property=ksi", "# Property: yield strength, MPa\n", "yield strength", "ksi"},
        {"name x flag", "inputs 2\nProperty: not a comment, MPa\n", "", ""},
    };
    // The fourth case takes the name from spec1.t1 but the unit from the header, so property=ksi
    // wins over MPa. The last one finds nothing because its line lacks the leading #.
    for (const Case& c : cases) {
        const Units units = units_from(c.header, c.spec1_t1);
        EXPECT_EQ(units.property_name, c.name) << c.spec1_t1;
        EXPECT_EQ(units.property, c.unit) << c.spec1_t1;
    }
}

TEST(Units, RowsSharesAndTheBalance) {
    // "=x" has no row name and "y=" has no unit; the checks on units.rows below expect neither to
    // leave an entry.
    const ValuesTable table = table_of(
        "name x flag f low high base=Fe composition=wt.% T=°C Tf=°C Si=wt.% =x y=\n"
        "C 0 1 0 0 1\nSi 0 0 0.3 0 1\nTf 0 0 700 600 800\nR 0 2 0 0 1\nT 0 1 0 0 1\n");
    const Units units = units_of_table(table);  // no spec1.t1 beside: no property
    EXPECT_EQ(units.base, "Fe");
    EXPECT_EQ(units.balance_name(), "Fe");
    EXPECT_EQ(units.property_name, "");
    // In row order C, Si, Tf, R, T. C has no unit of its own and takes the one from composition=,
    // while the derived row R (flag 2) gets none.
    const std::vector<std::string> unit = {"wt.%", "wt.%", "°C", "", "°C"};
    const std::vector<bool> share = {true, true, false, false, false};
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        EXPECT_EQ(units.of_row(table, r), unit[r]) << table.rows[r].name;
        EXPECT_EQ(units.is_share(table, r), share[r]) << table.rows[r].name;
    }
    EXPECT_EQ(units.rows.count(""), 0U);
    EXPECT_EQ(units.rows.count("y"), 0U);
    // A gene is the position in the range less 0.5, so 0.25 in the range 0 to 1 stands for 0.75.
    const float genes[] = {0.25F, 0.5F};  // C = 0.75, T = 1
    const std::vector<double> real = real_values(table, genes);
    EXPECT_EQ(real, (std::vector<double>{0.75, static_cast<double>(0.3F), 700.0, 0.0, 1.0}))
        << "the derived row: (Ti/4 + Nb/8)/(C + N) with no Ti or Nb above it";
    // Only the shares C and Si are taken from 100; the 700 of Tf is not. 0.3F is widened because
    // the table holds single-precision values.
    EXPECT_DOUBLE_EQ(balance_of(table, units, real), 100.0 - 0.75 - static_cast<double>(0.3F));
    EXPECT_EQ(with_unit("C", ""), "C");
    EXPECT_EQ(with_unit("C", "wt.%"), "C [wt.%]");
}

}  // namespace
}  // namespace pelmora
