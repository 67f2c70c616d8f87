/*
 * Checks the reading of the values table at three levels: parse_values on text in memory, the two
 * passes count_values and read_values that fill a State, and read_values_table, which takes a
 * path. The passes depend on their order: the first sets NUM and SIZE, allocate makes room for
 * them, and the second fills the columns. Much of the file pins the exact error messages, which
 * name the line and the row.
 */
#include "problem/values_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "support/scratch_dir.hpp"
#include "support/console.hpp"
#include "support/fakes.hpp"

namespace pelmora {
namespace {

using testing::Console;
using testing::FakeCommittee;
using testing::ScratchDir;
using testing::constant_committee;
using testing::write_file;

// The label becomes the last part of the test's name, so it may hold only letters, digits and
// underscores.
struct CountCase {
    const char* label;
    const char* text;
    int rows;
    int genes;
};

class CountPass : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountPass, CountsRowsAndOptimisedRows) {
    const std::vector<TableRow> rows = parse_values(GetParam().text);
    EXPECT_EQ(static_cast<int>(rows.size()), GetParam().rows);
    EXPECT_EQ(optimised_rows(rows), GetParam().genes);
}

// Six fields make a row, wherever the line breaks fall: "C 0", "0 1", "0 2" is one row, and two
// rows may share a line. The first line is skipped as the header even when it is empty. Flags 2
// and -1 count as rows but not as genes, so derived_flags expects 3 rows and 1 gene.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CountPass,
    ::testing::Values(
        CountCase{"final_line_break", "h\nC 0 0 1 0 2\nTi 0 1 0 0 1\nMn 0 1 0 0 1\n", 3, 2},
        CountCase{"no_final_line_break", "h\nC 0 0 1 0 2\nTi 0 1 0 0 1\nMn 0 1 0 0 1", 3, 2},
        CountCase{"blank_lines_after", "h\nC 0 0 1 0 2\nTi 0 1 0 0 1\nMn 0 1 0 0 1\n\n \n\t\n", 3, 2},
        CountCase{"two_rows_on_a_line", "h\nC 0 0 1 0 2 Ti 0 1 0 0 1\nMn 0 1 0 0 1\n", 3, 2},
        CountCase{"row_over_three_lines", "h\nC 0\n0 1\n0 2\nTi 0 1 0 0 1\n", 2, 1},
        CountCase{"empty_header", "\nTi 0 1 0 0 1\n", 1, 1},
        CountCase{"derived_flags", "h\nTi 0 1 0 0 1\nq 0 2 0 0 1\nr 0 -1 0 0 1\n", 3, 1},
        CountCase{"crlf_lines", "h\r\nTi 0 1 0 0 1\r\nC 0 0 .1 0 1\r\n", 2, 1},
        CountCase{"long_header_skipped_whole",
                  "0123456789012345678901234567890123456789012345678901234567890123456789 x\n"
                  "Ti 0 1 0 0 1\n",
                  1, 1},
        CountCase{"real_forms", "h\nTi +3 1 5 -0.25 1e-3\n", 1, 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ValuesTable, KeepsFieldsAndLongNames) {
    // The fields after the name are x, flag, f, low and high. The name of 19 characters must come
    // back whole.
    const auto rows = parse_values("h\nVeryLongElementName 7 1 0 -0.25 1e-3\nC 0 0 0.05 0 0.1\n");
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].name, "VeryLongElementName");
    EXPECT_EQ(rows[0].x, 7);
    EXPECT_EQ(rows[0].low, -0.25F);
    EXPECT_EQ(rows[0].high, 1e-3F);
    EXPECT_EQ(rows[1].f, 0.05F);
}

TEST(ValuesTable, ReadsRealsIntoSinglePrecisionWithOneRounding) {
    // Just above the midpoint between 1 and the next float: a read through
    // double lands on the midpoint itself and then rounds to even, down to 1.
    const char* text = "h\nTi 0 1 0 0 1.0000000596046448\n";
    // The midpoint is 1 + 2^-24, and the text exceeds it by about 2.5e-17. Doubles just above 1
    // lie about 2.2e-16 apart, so a double cannot hold that excess.
    EXPECT_EQ(parse_values(text)[0].high, std::nextafter(1.0F, 2.0F));
}

struct RejectCase {
    const char* label;
    const char* text;
    const char* message;
};

class Rejected : public ::testing::TestWithParam<RejectCase> {};

TEST_P(Rejected, EndsWithOneMessage) {
    // The lambda captures nothing because GetParam is a static function.
    EXPECT_EQ(testing::fatal_message_of([] { parse_values(GetParam().text); }), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    BadTables, Rejected,
    ::testing::Values(
        RejectCase{"header_only", "name x flag f low high\n",
                   "values: no rows after the header line"},
        RejectCase{"no_line_break_at_all", "Ti 0 1 0 0 1",
                   "values: no rows after the header line"},
        RejectCase{"no_optimised_row", "h\nC 0 0 1 0 2\nq 0 2 0 0 1\n",
                   "values: no optimised row (flag 1)"},
        RejectCase{"cut_inside_a_row", "h\nTi 0 1 0 0 1\nC 0 0\n",
                   "values:3: the file ends inside row 2: a row has six fields"},
        RejectCase{"letter_for_flag", "h\nTi 0 x 0 0 1\n",
                   "values:2: the flag \"x\" of row 1 is not a whole number"},
        RejectCase{"fraction_for_flag", "h\nTi 0 1.5 0 0 1\n",
                   "values:2: the flag \"1.5\" of row 1 is not a whole number"},
        RejectCase{"flag_beyond_32_bits", "h\nTi 0 4294967297 0 0 1\n",
                   "values:2: the flag \"4294967297\" of row 1 is not a whole number"},
        RejectCase{"letter_for_bound", "h\nTi 0 1 0 0 one\n",
                   "values:2: the upper bound \"one\" of row 1 is not a number"},
        RejectCase{"equal_bounds", "h\nTi 0 1 0 0 1\nMn 0 1 0 2 2\n",
                   "values:3: the lower and upper bound of row 2 are equal"},
        // 100 / 1e-37 is beyond single precision; 1e-36 (second row) is not.
        RejectCase{"range_too_small_to_normalise", "h\nTi 0 1 0 0 1e-36\nMn 0 1 0 1e-37 2e-37\n",
                   "values:3: the range from the lower to the upper bound of row 2 is too small to "
                   "normalise in single precision"},
        RejectCase{"infinite_bound", "h\nTi 0 1 0 -inf 1\n",
                   "values:2: the lower bound \"-inf\" of row 1 is not a finite "
                   "single-precision number"},
        RejectCase{"bound_beyond_single", "h\nTi 0 1 0 0 1e39\n",
                   "values:2: the upper bound \"1e39\" of row 1 is not a finite "
                   "single-precision number"},
        RejectCase{"nan_fixed_value", "h\nTi 0 1 0 0 1\nC 0 0 nan 0 1\n",
                   "values:3: the fixed value \"nan\" of row 2 is not a finite "
                   "single-precision number"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ValuesTable, NulByteInsideAFieldIsPartOfItAndShownEscaped) {
    // The string is joined from pieces because a literal converted to std::string would end at the
    // NUL. A reader that stopped there would see a valid flag 1 and accept the row.
    EXPECT_EQ(testing::fatal_message_of(
                  [] { parse_values(std::string("h\nTi 0 1") + '\0' + "x 0 0 0.4\n"); }),
              "values:2: the flag \"1\\x00x\" of row 1 is not a whole number");
    EXPECT_EQ(testing::fatal_message_of(
                  [] { parse_values(std::string("h\nTi 0 1 0 0 0.4") + '\0' + "\n"); }),
              "values:2: the upper bound \"0.4\\x00\" of row 1 is not a number");
}

TEST(ValuesTable, NonFiniteValueOfANonFixedRowIsNotUsedAndAccepted) {
    // Flag 1 takes its value from a gene, so f is not checked here; the same nan in a row with
    // flag 0 is refused above.
    EXPECT_EQ(parse_values("h\nTi 0 1 nan 0 1\n").size(), 1U);
}

class ValuesFile : public ::testing::Test {
protected:
    ScratchDir dir;
    FakeCommittee committee = constant_committee(1.0F, 1.0F);
    Console console;
    State s{pelmora_variant, committee, console.stream()};
};

TEST_F(ValuesFile, MissingFileMessagesOfBothPasses) {
    // Each pass has its own wording for the missing file, and both are compared exactly.
    EXPECT_EQ(testing::fatal_message_of([&] { count_values(s); }),
              "error: can't read file \"values\"");
    EXPECT_EQ(testing::fatal_message_of([&] { read_values(s); }), "Error:can't read the file Values");
}

// The programs print a malformed row's message as one console line; a tool
// reads the same rows from any path and names that path.
TEST_F(ValuesFile, ProgramsAndToolsShareTheRowsAndTheMessages) {
    const char* bad = "h\nTi 0 1 0 0 1\nC 0 0\n";
    write_file("values", bad);
    // The State pass ends this message with a line break, while read_values_table below gives the
    // same text without one.
    EXPECT_EQ(testing::fatal_message_of([&] { count_values(s); }),
              "values:3: the file ends inside row 2: a row has six fields\n");
    std::filesystem::create_directory("run");
    write_file("run/values", bad);
    EXPECT_EQ(testing::fatal_message_of([] { read_values_table("run/values"); }),
              "run/values:3: the file ends inside row 2: a row has six fields");
    EXPECT_EQ(testing::fatal_message_of([] { read_values_table("run/none"); }),
              "run/none: cannot read: No such file or directory");
    // The line break in the path is shown as \x0a, which keeps the message on one line.
    EXPECT_EQ(testing::fatal_message_of([] { read_values_table("run/line\nbreak"); }),
              "run/line\\x0abreak: cannot read: No such file or directory");

    write_file("run/values", "name x flag fixed low high base=Ni\nCo 0 1 0 5 35\nT 9 1 0 900 1200\n");
    const ValuesTable table = read_values_table("run/values");
    EXPECT_EQ(table.header, "name x flag fixed low high base=Ni");
    ASSERT_EQ(table.rows.size(), 2U);
    EXPECT_EQ(table.rows[1].line, 3);
    EXPECT_EQ(table.rows[1].x, 9);
    // Row indexes start at 0, so 1 is the last of the two rows. That trailing row is not part of
    // the composition, as the last check shows.
    EXPECT_EQ(table.trailing_row(), 1U);
    EXPECT_TRUE(table.is_composition_row(0));
    EXPECT_FALSE(table.is_composition_row(1));
}

TEST_F(ValuesFile, TableReadFillsColumnsAndGeneBoundsInFileOrder) {
    // The x values 1 to 4 differ so that a shifted or swapped row would show. Only Ti and Mn have
    // flag 1, so they take bound slots 0 and 1; the bounds of C and q must not appear.
    write_file("values", "h\nC 1 0 0.05 0 0.1\nTi 2 1 0 0 0.4\nq 3 2 0 0 2\nMn 4 1 0 0.5 2\n");
    count_values(s);
    ASSERT_EQ(s.NUM, 4);
    ASSERT_EQ(s.SIZE, 2);
    // Must stand between the passes, since it sizes the columns from the counts just made.
    s.allocate();
    read_values(s);
    EXPECT_EQ(s.name, (std::vector<std::string>{"C", "Ti", "q", "Mn"}));
    EXPECT_EQ(s.x, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(s.v, (std::vector<int>{0, 1, 2, 1}));
    EXPECT_EQ(s.sort_low, (std::vector<float>{0.0F, 0.5F}));
    EXPECT_EQ(s.sort_high, (std::vector<float>{0.4F, 2.0F}));
}

TEST_F(ValuesFile, TableChangedAfterTheCountPassIsReported) {
    write_file("values", "h\nTi 0 1 0 0 1\nMn 0 1 0 0 1\n");
    count_values(s);
    s.allocate();
    // The table shrinks between the passes, when the columns are already sized for 2 rows and 2
    // genes. The second pass must compare its counts with the first instead of filling only part
    // of them.
    write_file("values", "h\nTi 0 1 0 0 1\n");
    EXPECT_EQ(testing::fatal_message_of([&] { read_values(s); }),
              "values: changed while the run started: it now has 1 rows and 1 "
              "optimised rows, not 2 and 2\n");
}

}  // namespace
}  // namespace pelmora
