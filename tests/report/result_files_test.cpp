/*
 * Checks the writers of a run's results: the result file, which is replaced on each write, the
 * snapshots, which are appended, and the score listing, which is echoed to the console. A small
 * table and a filled State give each chromosome a result that names its population and slot, so an
 * expected line can be traced to its source. Output that cannot be written must be reported on the
 * console and skipped without ending the run.
 */
#include "report/result_files.hpp"

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/table_state.hpp"

namespace pelmora {
namespace {

using testing::ScratchDir;
using testing::TableState;
using testing::read_file;

// One fixed row and one gene: every block is two encoded lines and the result line.
const char* table = "h\nC 0 0 0.25 0 1\nT 0 1 0 0 1\n";

class ResultFiles : public ::testing::Test {
protected:
    // Slot 0 gets the highest score, 20, and each later slot one less, so the leaders of a
    // population are its slots 0, 1, 2 in that order.
    void fill(State& s) {
        for (int p = 0; p < s.variant.POPS; ++p)
            for (int c = 0; c < 20; ++c) {
                s.pop.at(p, c)[0] = 0.125F * static_cast<float>(p) + 0.001F * static_cast<float>(c);
                s.result(p, c) = 10.0 * p + c;
                s.error(p, c) = 0.5;
                s.score(p, c) = 20.0 - c;
            }
    }
    ScratchDir dir;
};

TEST_F(ResultFiles, LongRunWritesTheLeaderOfEveryPopulation) {
    TableState t(pelmora_output_variant, table);
    fill(t.state);
    write_result_file(t.state);
    // The fixed 0.25 in the range 0 to 1 is written less 0.5, as -0.250000. The result line holds
    // the result and the result plus its error: population 1 gives 10 and 10 + 0.5.
    EXPECT_EQ(read_file(dir.result_dir() / "nn-output_b"),
              "-0.250000\n0.000000\n0.000000 0.500000  \n"
              "-0.250000\n0.125000\n10.000000 10.500000  \n"
              "-0.250000\n0.250000\n20.000000 20.500000  \n");
    EXPECT_EQ(t.console.text(), "");
}

TEST_F(ResultFiles, ShortRunWritesThreeLeadersPerPopulationAndReplacesTheFile) {
    // Longer than the new content, so any of the old text left behind would show.
    testing::write_file(dir.result_dir() / "nn-output_b", std::string(10000, 'x'));
    TableState t(pelmora_variant, table);
    fill(t.state);
    write_result_file(t.state);
    const std::vector<std::string> lines = testing::lines_of(read_file(dir.result_dir() / "nn-output_b"));
    // Two populations with three leaders each, at three lines per block.
    ASSERT_EQ(lines.size(), 6U * 3U);
    EXPECT_EQ(lines[4], "0.001000");
    // The last block is population 1, slot 2: 10 * 1 + 2 = 12, and 12.5 with the error added.
    EXPECT_EQ(lines[17], "12.000000 12.500000  ");
    // Nothing is left under the temporary name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.result_dir()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ResultFiles, MissingFolderIsReportedAndSkipped) {
    // Removed before the write, so the file cannot be created. The test still reaches the console
    // check because the failure does not end the run.
    std::filesystem::remove_all(dir.result_dir());
    TableState t(pelmora_variant, table);
    fill(t.state);
    write_result_file(t.state);
    EXPECT_EQ(t.console.text(),
              "error: can't write \"../gacode/unnormalise/nn-output_b\": No such file or "
              "directory; skipped\n");
}

TEST_F(ResultFiles, SnapshotsAreAppended) {
    testing::write_file("temp_output", "earlier run\n");
    TableState t(pelmora_output_variant, table);
    fill(t.state);
    write_result_file(t.state);
    // Each call adds the same block as the result file, behind the text that was already there.
    write_snapshot(t.state);
    write_snapshot(t.state);
    const std::string block = read_file(dir.result_dir() / "nn-output_b");
    EXPECT_EQ(read_file("temp_output"), "earlier run\n" + block + block);
}

TEST_F(ResultFiles, ScoreListingAlternatesWithItsConsoleEcho) {
    TableState t(pelmora_variant, table);
    fill(t.state);
    // Replaces the 1.0 that fill gave the last slot, so the last line is recognised by its own
    // value.
    t.state.score(1, 19) = 0.0625;
    write_score_listing(t.state);
    const std::vector<std::string> file = testing::lines_of(read_file("score_output"));
    ASSERT_EQ(file.size(), 40U);
    EXPECT_EQ(file[0], "Score for score_T_298 pop 0 gene 0 is 20.000000 ");
    EXPECT_EQ(file[39], "Score for score_T_298 pop 1 gene 19 is 0.062500 ");
    const std::string console = t.console.text();
    const std::string first = "scores for score_T_298 pop 0 chromo 0 id 20.000000 \n";
    const std::string last =
        "scores for score_T_298 pop 1 chromo 19 id 0.062500 \n\n Scores printed to 'scores'\n\n";
    // Guards the subtraction below: with a shorter console text the unsigned difference would wrap
    // round and substr would throw.
    ASSERT_GT(console.size(), first.size() + last.size());
    EXPECT_EQ(console.substr(0, first.size()), first);
    EXPECT_EQ(console.substr(console.size() - last.size()), last);
}

TEST_F(ResultFiles, UnwritableScoreListingStillEchoesTheScores) {
    std::filesystem::create_directory("score_output");  // a folder in its place
    TableState t(pelmora_variant, table);
    fill(t.state);
    write_score_listing(t.state);
    const std::vector<std::string> console = testing::lines_of(t.console.text());
    // 2 populations of 20 scores are echoed in full, followed by the one error line.
    ASSERT_EQ(console.size(), 40U + 1U);
    EXPECT_EQ(console[40], "error: can't write \"score_output\": Is a directory; skipped");
    EXPECT_TRUE(std::filesystem::is_directory("score_output"));
}

}  // namespace
}  // namespace pelmora
