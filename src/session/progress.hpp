#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pelmora {

// What the progress line shows.
struct ProgressFigures {
    int generation = 0;
    int limit = 0;
    double best_score = 0.0;
    double target_score = 0.0;
    double prediction = 0.0;
    double target_value = 0.0;
    std::int64_t evaluations = 0;
    std::int64_t cache_answers = 0;
    double evaluations_per_second = 0.0;
    double seconds = 0.0;
    double seconds_left = -1.0;  // negative: not known yet
};

// The progress line, at most width characters.
std::string progress_text(const ProgressFigures& figures, std::size_t width = 79);
// The summary printed when a run ends.
std::string summary_text(const ProgressFigures& figures);
// Hours, minutes and seconds as H:MM:SS, or "-" when negative.
std::string clock_text(double seconds);

// One line on a terminal rewritten in place.
class ProgressLine {
public:
    explicit ProgressLine(std::FILE* terminal) : terminal_(terminal) {}
    void show(const std::string& text);
    void clear();
    // Replaces the line by a last one that stays.
    void finish(const std::string& text);

private:
    std::FILE* terminal_;
    bool shown_ = false;
};

}  // namespace pelmora
