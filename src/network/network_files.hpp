#pragma once

#include <string>
#include <vector>

#include "network/network.hpp"

namespace pelmora::network {

// Text formats of the committee files (docs/predictor-formats.md). Readers
// throw InputError naming the file and line.
PropertyScale read_scale(const std::string& path);
Member read_member(const std::string& weight_path, const std::string& factor_path, const PropertyScale& scale);

// The input vector of "norm_test.in": one number a line, then an empty line.
std::vector<double> read_input_vector(const std::string& path, std::size_t expected);
// The same for lines already read; `path` names them in messages.
std::vector<double> parse_input_vector(const std::vector<std::string>& lines, const std::string& path,
                                       std::size_t expected);

// The answer line the predictor writes to "_out": "%f %f\n" of the
// prediction and the error bar.
std::string answer_text(const Answer& answer);

// `note` becomes comment lines at the top of the file.
std::string format_scale(const PropertyScale& scale, const std::string& note);
std::string format_weights(const Member& member, const std::string& note);
std::string format_factor(const Member& member, const std::string& note);

}  // namespace pelmora::network
