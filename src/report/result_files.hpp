#pragma once

#include <string>

#include "base/state.hpp"

namespace pelmora {

inline constexpr const char* result_file_path = "../gacode/unnormalise/nn-output_b";
inline constexpr const char* snapshot_file_path = "temp_output";
inline constexpr const char* score_file_path = "score_output";

// The per-generation result file: the leading chromosomes of every
// population, each as its input vector followed by its prediction and the
// upper end of its error bar.
std::string result_file_text(State& s);

// Replaces the result file with text; false, with the console's message,
// when it can't.
bool write_result_text(State& s, const std::string& text);

// Replaces the result file with this generation's, or hands its text to
// s.keep_result_file when that is set.
void write_result_file(State& s);

// Appends the same blocks to the snapshot file.
void write_snapshot(State& s);

// Replaces the final score listing and echoes it on the console.
void write_score_listing(State& s);

}  // namespace pelmora
