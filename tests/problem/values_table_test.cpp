#include "problem/values_table.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/scratch_dir.hpp"

namespace pelmora {
namespace {

using testing::Console;
using testing::FakeCommittee;
using testing::ScratchDir;
using testing::constant_committee;
using testing::write_file;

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
    EXPECT_EQ(parse_values(text)[0].high, std::nextafter(1.0F, 2.0F));
}

struct RejectCase {
    const char* label;
    const char* text;
    const char* message;
};

class Rejected : public ::testing::TestWithParam<RejectCase> {};

TEST_P(Rejected, EndsWithOneMessage) {
    EXPECT_EQ(testing::fatal_message_of([] { parse_values(GetParam().text); }), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    BadTables, Rejected,
    ::testing::Values(
        RejectCase{"header_only", "name x flag f low high\n",
                   "error: \"values\" has no rows after its header line\n"},
        RejectCase{"no_line_break_at_all", "Ti 0 1 0 0 1",
                   "error: \"values\" has no rows after its header line\n"},
        RejectCase{"no_optimised_row", "h\nC 0 0 1 0 2\nq 0 2 0 0 1\n",
                   "error: \"values\" has no optimised row (flag 1)\n"},
        RejectCase{"cut_inside_a_row", "h\nTi 0 1 0 0 1\nC 0 0\n",
                   "error: \"values\" row 2 (line 3): the file ends inside the row: a row has six "
                   "fields\n"},
        RejectCase{"letter_for_flag", "h\nTi 0 x 0 0 1\n",
                   "error: \"values\" row 1 (line 2): the flag \"x\" is not a whole number\n"},
        RejectCase{"fraction_for_flag", "h\nTi 0 1.5 0 0 1\n",
                   "error: \"values\" row 1 (line 2): the flag \"1.5\" is not a whole number\n"},
        RejectCase{"flag_beyond_32_bits", "h\nTi 0 4294967297 0 0 1\n",
                   "error: \"values\" row 1 (line 2): the flag \"4294967297\" is not a whole "
                   "number\n"},
        RejectCase{"letter_for_bound", "h\nTi 0 1 0 0 one\n",
                   "error: \"values\" row 1 (line 2): the upper bound \"one\" is not a number\n"},
        RejectCase{"equal_bounds", "h\nTi 0 1 0 0 1\nMn 0 1 0 2 2\n",
                   "error: \"values\" row 2 (line 3): the lower and upper bound are equal\n"},
        // 100 / 1e-37 is beyond single precision; 1e-36 (second row) is not.
        RejectCase{"range_too_small_to_normalise", "h\nTi 0 1 0 0 1e-36\nMn 0 1 0 1e-37 2e-37\n",
                   "error: \"values\" row 2 (line 3): the range from the lower to the upper bound "
                   "is too small to normalise in single precision\n"},
        RejectCase{"infinite_bound", "h\nTi 0 1 0 -inf 1\n",
                   "error: \"values\" row 1 (line 2): the lower bound \"-inf\" is not a finite "
                   "single-precision number\n"},
        RejectCase{"bound_beyond_single", "h\nTi 0 1 0 0 1e39\n",
                   "error: \"values\" row 1 (line 2): the upper bound \"1e39\" is not a finite "
                   "single-precision number\n"},
        RejectCase{"nan_fixed_value", "h\nTi 0 1 0 0 1\nC 0 0 nan 0 1\n",
                   "error: \"values\" row 2 (line 3): the fixed value \"nan\" is not a finite "
                   "single-precision number\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ValuesTable, NulByteInsideAFieldIsPartOfItAndShownEscaped) {
    EXPECT_EQ(testing::fatal_message_of(
                  [] { parse_values(std::string("h\nTi 0 1") + '\0' + "x 0 0 0.4\n"); }),
              "error: \"values\" row 1 (line 2): the flag \"1\\x00x\" is not a whole number\n");
    EXPECT_EQ(testing::fatal_message_of(
                  [] { parse_values(std::string("h\nTi 0 1 0 0 0.4") + '\0' + "\n"); }),
              "error: \"values\" row 1 (line 2): the upper bound \"0.4\\x00\" is not a number\n");
}

TEST(ValuesTable, NonFiniteValueOfANonFixedRowIsNotUsedAndAccepted) {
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
    EXPECT_EQ(testing::fatal_message_of([&] { count_values(s); }),
              "error: can't read file \"values\"");
    EXPECT_EQ(testing::fatal_message_of([&] { read_values(s); }), "Error:can't read the file Values");
}

TEST_F(ValuesFile, TableReadFillsColumnsAndGeneBoundsInFileOrder) {
    write_file("values", "h\nC 1 0 0.05 0 0.1\nTi 2 1 0 0 0.4\nq 3 2 0 0 2\nMn 4 1 0 0.5 2\n");
    count_values(s);
    ASSERT_EQ(s.NUM, 4);
    ASSERT_EQ(s.SIZE, 2);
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
    write_file("values", "h\nTi 0 1 0 0 1\n");
    EXPECT_EQ(testing::fatal_message_of([&] { read_values(s); }),
              "error: \"values\" changed while the run started: it now has 1 rows and 1 "
              "optimised rows, not 2 and 2\n");
}

}  // namespace
}  // namespace pelmora
