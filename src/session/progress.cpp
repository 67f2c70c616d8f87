/*
 * Makes the text of the progress line and of the closing summary from a run's figures, and
 * rewrites the line in place on a terminal. progress_text() goes from the longest labels to the
 * shortest until the line fits, and cuts it only when even those are too wide. ProgressLine keeps
 * track of whether a line is showing, so that clear() writes nothing when there is none.
 */
#include "session/progress.hpp"

#include <cmath>

namespace pelmora {
namespace {

// The format may use one or both values, and only as doubles; callers with a single figure pass
// 0.0 for b, which printf ignores. Text beyond 63 characters is cut.
std::string formatted(const char* format, double a, double b) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// Zero before the first evaluation instead of a division by zero; 30 of 120 gives 25.
double share(std::int64_t part, std::int64_t whole) {
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

}  // namespace

std::string clock_text(double seconds) {
    // Written as a negation so that NaN gives "-" too; the upper limit keeps the conversion to
    // long in range.
    if (!(seconds >= 0.0) || seconds > 1e8) return "-";
    // Fractions are dropped, not rounded: 75.9 gives "1:15" and 3725 gives "1:02:05".
    const auto whole = static_cast<long>(seconds);
    char buffer[32];
    if (whole < 3600)
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", whole / 60, whole % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    return buffer;
}

namespace {

// A time left: M:SS below an hour, else hours and minutes ("3h45m").
std::string left_text(double seconds) {
    // Short times and unknown ones go to clock_text(), so a negative time left shows as "-". 13500
    // seconds are 225 minutes, "3h45m".
    if (!(seconds >= 3600.0) || seconds > 1e8) return clock_text(seconds);
    const auto minutes = static_cast<long>(seconds) / 60;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%ldh%02ldm", minutes / 60, minutes % 60);
    return buffer;
}

// The line with the labels given; shorter ones keep it within 80 columns.
struct Labels {
    const char *generation, *score, *prediction, *rate, *cache, *left;
};
constexpr Labels long_labels{"gen ", " score ", " pred ", " ev/s", " cache ", " eta "};
constexpr Labels medium_labels{"gen ", " score ", " pred ", "/s", " hit ", " eta "};
constexpr Labels short_labels{"g ", " s ", " p ", "/s", " c ", " eta "};

std::string progress_with(const ProgressFigures& f, const Labels& l) {
    std::string text = l.generation;
    text += std::to_string(f.generation) + "/" + std::to_string(f.limit);
    // Generation 0 has no leading score or prediction to show yet.
    if (f.generation > 0) {
        text += l.score + formatted("%.3g/%.3g", f.best_score, f.target_score);
        text += l.prediction + formatted("%.4g/%.4g", f.prediction, f.target_value);
    } else {
        text += " initial scoring";
    }
    text += formatted(" %.0f", f.evaluations_per_second, 0.0) + l.rate;
    text += l.cache;
    text += formatted("%.0f%%", share(f.cache_answers, f.evaluations), 0.0);
    text += ' ';
    text += clock_text(f.seconds);
    text += l.left;
    text += left_text(f.seconds_left);
    return text;
}

}  // namespace

std::string progress_text(const ProgressFigures& f, std::size_t width) {
    std::string text = progress_with(f, long_labels);
    if (text.size() > width) text = progress_with(f, medium_labels);
    if (text.size() > width) text = progress_with(f, short_labels);
    // The cut takes the end of the line, so the time left is lost first.
    if (text.size() > width) text.resize(width);
    return text;
}

std::string summary_text(const ProgressFigures& f) {
    return "pelmora-run: " + std::to_string(f.generation) + " generations, " + std::to_string(f.evaluations) +
           formatted(" evaluations (%.0f%% cached) in %.1f s\n", share(f.cache_answers, f.evaluations), f.seconds) +
           formatted("pelmora-run: best score %.6g of %.6g,", f.best_score, f.target_score) +
           formatted(" prediction %.6g of %.6g\n", f.prediction, f.target_value);
}

// Carriage return, the text, then clear to the end of the line.
void ProgressLine::show(const std::string& text) {
    // Clearing after the text wipes what a longer earlier line left behind. The flush is needed
    // because no line break follows.
    std::fprintf(terminal_, "\r%s\x1b[K", text.c_str());
    std::fflush(terminal_);
    shown_ = true;
}

void ProgressLine::clear() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", terminal_);
    std::fflush(terminal_);
    shown_ = false;
}

// clear() resets shown_, so a later clear() leaves this last text standing.
void ProgressLine::finish(const std::string& text) {
    clear();
    std::fputs(text.c_str(), terminal_);
    std::fflush(terminal_);
}

}  // namespace pelmora
