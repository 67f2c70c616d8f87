#include "session/progress.hpp"

#include <cmath>

namespace pelmora {
namespace {

std::string formatted(const char* format, double a, double b) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

double share(std::int64_t part, std::int64_t whole) {
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

}  // namespace

std::string clock_text(double seconds) {
    if (!(seconds >= 0.0) || seconds > 1e8) return "-";
    const auto whole = static_cast<long>(seconds);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    return buffer;
}

std::string progress_text(const ProgressFigures& f, std::size_t width) {
    std::string text = "gen " + std::to_string(f.generation) + "/" + std::to_string(f.limit);
    text += formatted("  score %.4g/%.4g", f.best_score, f.target_score);
    text += formatted("  pred %.5g/%.5g", f.prediction, f.target_value);
    text += formatted("  %.0f ev/s  cache %.0f%%", f.evaluations_per_second, share(f.cache_answers, f.evaluations));
    text += "  " + clock_text(f.seconds) + " eta " + clock_text(f.seconds_left);
    if (text.size() > width) text.resize(width);
    return text;
}

std::string summary_text(const ProgressFigures& f) {
    return "pelmora-run: " + std::to_string(f.generation) + " generations, " + std::to_string(f.evaluations) +
           " evaluations (" + formatted("%.0f%% from the cache), best score %.6g", share(f.cache_answers, f.evaluations),
                                         f.best_score) +
           formatted(" (target %.6g), prediction %.6g", f.target_score, f.prediction) +
           formatted(" (target %.6g), %.1f s", f.target_value, f.seconds) + "\n";
}

// Carriage return, the text, then clear to the end of the line.
void ProgressLine::show(const std::string& text) {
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

void ProgressLine::finish(const std::string& text) {
    clear();
    std::fputs(text.c_str(), terminal_);
    std::fflush(terminal_);
}

}  // namespace pelmora
