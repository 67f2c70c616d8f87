#pragma once

#include "base/state.hpp"

namespace pelmora {

inline constexpr const char* result_file_path = "../gacode/unnormalise/nn-output_b";
inline constexpr const char* snapshot_file_path = "temp_output";
inline constexpr const char* score_file_path = "score_output";

// Replaces the per-generation result file with the leading chromosomes of
// every population.
void write_result_file(State& s);

// Appends the same blocks to the snapshot file.
void write_snapshot(State& s);

// Replaces the final score listing and echoes it on the console.
void write_score_listing(State& s);

}  // namespace pelmora
