/*
 * Checks the readers that turn data text into values a fit can use: alloy formulas into atomic
 * percent, CSV text into a table with line numbers, and table rows into cross-validation folds.
 * Good input is compared with values worked out by hand, and bad input must throw with a message
 * that says what is wrong. The fold test chains the steps, from CSV text through parse_csv and
 * choose_rows to grouped_folds. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "committee/fit_data.hpp"
#include "data/csv_table.hpp"
#include "data/formula.hpp"
#include "problem/input_error.hpp"

namespace {

using namespace pelmora;
using namespace pelmora::tools;

std::map<std::string, double> as_map(const Composition& c) { return {c.begin(), c.end()}; }

TEST(FormulaReader, ReadsTheFormsOfTheDataInAtomicPercent) {
    // Each expected share is an amount over the sum of the amounts. In Al4(CoCrFeMnNi)96 five
    // equal parts share the group's 96, which gives 19.2 each. In ((FeNi)50Cr50)80Al20 Fe and Ni
    // get 25 each within the outer group, and 80 % of that is 20.
    const struct {
        const char* text;
        std::map<std::string, double> percent;
    } cases[] = {
        {"Al0.25 Co1 Fe1 Ni1", {{"Al", 100 * 0.25 / 3.25}, {"Co", 100 / 3.25}, {"Fe", 100 / 3.25}, {"Ni", 100 / 3.25}}},
        {"Al0.5CoCrCuFeNi", {{"Al", 100 / 11.0}, {"Co", 200 / 11.0}, {"Cr", 200 / 11.0}, {"Cu", 200 / 11.0},
                             {"Fe", 200 / 11.0}, {"Ni", 200 / 11.0}}},
        {"Al4(CoCrFeMnNi)96", {{"Al", 4}, {"Co", 19.2}, {"Cr", 19.2}, {"Fe", 19.2}, {"Mn", 19.2}, {"Ni", 19.2}}},
        {"(CoCrFeNi)90Al10", {{"Co", 22.5}, {"Cr", 22.5}, {"Fe", 22.5}, {"Ni", 22.5}, {"Al", 10}}},
        {"(FeNi2)Cr", {{"Fe", 25}, {"Ni", 50}, {"Cr", 25}}},        // a group without an amount: its contents
        {"Fe Ni Fe2", {{"Fe", 75}, {"Ni", 25}}},                    // an element twice adds up
        {"((FeNi)50Cr50)80Al20", {{"Fe", 20}, {"Ni", 20}, {"Cr", 40}, {"Al", 20}}},
        {" Nb.5  Ti ", {{"Nb", 100 / 3.0}, {"Ti", 200 / 3.0}}},
    };
    for (const auto& c : cases) {
        const auto got = as_map(parse_formula(c.text));
        // The loop below looks up only the expected elements, so without this check an extra
        // element would go unnoticed.
        ASSERT_EQ(got.size(), c.percent.size()) << c.text;
        for (const auto& [element, share] : c.percent) EXPECT_NEAR(got.at(element), share, 1e-12) << c.text << " " << element;
    }
    // Order is checked on the Composition itself, because as_map sorts by symbol: Ni must stay
    // first although Al precedes it in the alphabet.
    const Composition order = parse_formula("Ni1 Al0.3 Co");
    EXPECT_EQ(order[0].first, "Ni");
    EXPECT_EQ(order[2].first, "Co");
}

TEST(FormulaReader, RefusesWhatIsNoFormulaSayingWhere) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"Al0.5Xx", "\"Xx\" is no element at character 6"},
        {"", "no element"},
        {"   ", "no element"},
        {"al1 Co1", "expected an element symbol at character 1"},
        {"Al1.2.3Co", "\"1.2.3\" is no amount"},
        {"(CoCr", "a '(' without its ')'"},
        {"CoCr)2", "a ')' without its '('"},
        {"()3Al", "an empty group"},
        {"Al0 Co0", "the amounts add up to 0"},
        {"Co-1", "expected an element symbol at character 3"},
        {"Co1,Cr1", "expected an element symbol at character 4"},
    };
    for (const auto& c : cases) {
        // An exception of another type is not caught here and fails the test, so the type is
        // checked along with the text.
        try {
            parse_formula(c.text);
            ADD_FAILURE() << "accepted \"" << c.text << "\"";
        } catch (const std::invalid_argument& fault) {
            EXPECT_NE(std::string(fault.what()).find(c.message), std::string::npos) << c.text << ": " << fault.what();
        }
    }
}

TEST(CsvReader, ReadsQuotedFieldsByteOrderMarkAndCarriageReturns) {
    const std::string text =
        "\xEF\xBB\xBFname,\"PROPERTY: a, b\",note\r\n"
        "x,1.5,\"said \"\"hi\"\"\"\r\n"
        "\r\n"
        "y,,\"two\nlines\"\n"
        "z,3,last";
    const CsvTable table = parse_csv(text, "t.csv");
    EXPECT_EQ(table.header, (std::vector<std::string>{"name", "PROPERTY: a, b", "note"}));
    ASSERT_EQ(table.records.size(), 3u);
    EXPECT_EQ(table.records[0][2], "said \"hi\"");
    EXPECT_EQ(table.records[1][1], "");
    EXPECT_EQ(table.records[1][2], "two\nlines");
    EXPECT_EQ(table.lines, (std::vector<int>{2, 4, 6}));  // a quoted line break counts
    EXPECT_EQ(table.column("note"), 2u);
    EXPECT_EQ(csv_field("a,\"b\""), "\"a,\"\"b\"\"\"");
    EXPECT_EQ(csv_field("plain"), "plain");
}

TEST(CsvReader, NamesTheFileAndLineOfAFault) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"a,b\n1,2\n3\n", "t.csv:3: 1 fields, the header has 2"},
        {"a,b\n1,\"open\n2,3\n", "t.csv:2: a quoted field is not closed"},
        {"a,b\n1,\"x\"y\n", "t.csv:2: text after the closing quote of a field"},
        {"a,b\n1,x\"y\n", "t.csv:2: a quote inside an unquoted field"},
        {"", "t.csv: the file is empty"},
    };
    for (const auto& c : cases) {
        try {
            parse_csv(c.text, "t.csv");
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const InputError& fault) {
            EXPECT_NE(std::string(fault.what()).find(c.message), std::string::npos) << fault.what();
        }
    }
    // A header without records is a valid table. Column names are matched with their case, so "hv"
    // does not find "HV".
    const CsvTable table = parse_csv("FORMULA,HV\n", "t.csv");
    try {
        table.column("hv");
        ADD_FAILURE();
    } catch (const InputError& fault) {
        EXPECT_STREQ(fault.what(), "t.csv: no column \"hv\"; the columns are \"FORMULA\", \"HV\"");
    }
}

TEST(GroupedFolds, NeverSplitAFormulaAndKeepFoldsOfSimilarSize) {
    // 40 compositions, written in two ways each and measured up to four times.
    std::string text = "FORMULA,HV\n";
    // Composition k gets k % 4 + 1 rows, so four successive ones give 1 + 2 + 3 + 4 = 10 rows and
    // all forty give 100. For k = 3, copy 1 is "Al3.5 Ni1" with 104 and copy 2 is "Ni Al3.5" with
    // 105, and both belong to one group.
    for (int k = 0; k < 40; ++k)
        for (int copy = 0; copy <= k % 4; ++copy) {
            const std::string al = std::to_string(k) + ".5";
            text += (copy % 2 ? "Al" + al + " Ni1" : "Ni Al" + al) + "," + std::to_string(100 + k + copy) + "\n";
        }
    const CsvTable table = parse_csv(text, "t.csv");
    RowChoice choice;
    choice.target = "HV";
    choice.formula = "FORMULA";
    const FitData data = choose_rows(table, choice);
    EXPECT_EQ(data.base, "Al");  // in every row, with the larger share
    ASSERT_EQ(data.targets.size(), 100u);
    for (std::uint64_t seed : {1, 2, 77}) {
        const auto folds = grouped_folds(data, 5, seed, "t.csv");
        // A set with two folds would mean that a composition is both trained on and held out,
        // which makes cross-validation look better than it is.
        std::map<std::size_t, std::set<int>> folds_of_group;
        std::vector<int> rows_in(5, 0);
        for (std::size_t r = 0; r < folds.size(); ++r) {
            folds_of_group[data.groups[r]].insert(folds[r]);
            ++rows_in[static_cast<std::size_t>(folds[r])];
        }
        EXPECT_EQ(folds_of_group.size(), 40u);
        for (const auto& [group, in] : folds_of_group) EXPECT_EQ(in.size(), 1u) << "group " << group;
        // 100 rows in 5 folds make 20 each; the margin is there because groups of up to four rows
        // move as a whole.
        for (int n : rows_in) EXPECT_NEAR(n, 20, 3) << "seed " << seed;
    }
    EXPECT_NE(grouped_folds(data, 5, 1, "t.csv"), grouped_folds(data, 5, 2, "t.csv"));
}

}  // namespace
