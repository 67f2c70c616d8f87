// The progress line: within 80 columns for figures from a first generation to
// the last of a long run with large values, and the times it shows.
#include <gtest/gtest.h>

#include "session/progress.hpp"

namespace pelmora::session_tests {
namespace {

TEST(ProgressLine, FitsEightyColumnsAndShowsTheFigures) {
    struct Case {
        ProgressFigures figures;
        const char* expected;
    } const cases[] = {
        {{0, 10000, 0, 0, 0, 0, 60, 0, 30, 2, -1}, "gen 0/10000 initial scoring 30 ev/s cache 0% 0:02 eta -"},
        {{1, 3, 0.0432912, 0.104712, 940.29, 955, 120, 0, 22.4, 5.04, 10.1},
         "gen 1/3 score 0.0433/0.105 pred 940.3/955 22 ev/s cache 0% 0:05 eta 0:10"},
        {{523, 10000, 0.0433, 0.1047, 940.29, 955, 62760, 61000, 1234, 754, 13500},
         "gen 523/10000 score 0.0433/0.105 pred 940.3/955 1234/s hit 97% 12:34 eta 3h45m"},
        {{10000, 10000, 12345.6, 12345.6, 12345.67, 12345.6, 1200060, 1200060, 12345, 43200, 0},
         "g 10000/10000 s 1.23e+04/1.23e+04 p 1.235e+04/1.235e+04 12345/s c 100% 12:00:00"},  // cut
    };
    for (const Case& c : cases) {
        const std::string text = progress_text(c.figures);
        EXPECT_LE(text.size(), 79U) << text;
        EXPECT_EQ(text, c.expected);
    }
}

TEST(ProgressLine, SummarySaysWhatTheRunDid) {
    const std::string text = summary_text({3, 3, 0.0433905, 0.104712, 940.412, 955, 280, 70, 22, 12.6, 0});
    EXPECT_EQ(text,
              "pelmora-run: 3 generations, 280 evaluations (25% cached) in 12.6 s\n"
              "pelmora-run: best score 0.0433905 of 0.104712, prediction 940.412 of 955\n");
}

}  // namespace
}  // namespace pelmora::session_tests
