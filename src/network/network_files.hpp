#pragma once

#include <string>
#include <string_view>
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

// An input vector taken line by line, as the batch mode receives it, with
// the checks and messages of parse_input_vector; nothing is allocated per
// line or per vector. Messages name the vector `where` and its line, and
// are thrown as InputError.
class InputVectorParser {
public:
    explicit InputVectorParser(std::size_t expected) : expected_(expected) { inputs_.reserve(expected); }
    // The next line, without its line end: true when it is the empty line
    // (or one of blanks) that ends the vector. A line that is no number,
    // or one number too many, fails at once.
    bool take(std::string_view line, std::string_view where);
    // Fails unless the vector holds all the network's inputs; `ended`: by
    // its empty line, else by the end of the text.
    void check_complete(std::string_view where, bool ended) const;
    const std::vector<double>& inputs() const { return inputs_; }
    // Lines taken since the last restart.
    int lines() const { return line_; }
    void restart() {
        inputs_.clear();
        line_ = 0;
    }

private:
    std::size_t expected_;
    std::vector<double> inputs_;
    int line_ = 0;
};

// parse_input_vector for the whole text of "norm_test.in", its lines split as
// split_lines splits them, into parser (restarted first); nothing is
// allocated once the parser has grown.
void parse_input_text(std::string_view text, const std::string& path, InputVectorParser& parser);

// The answer line the predictor writes to "_out": "%f %f\n" of the
// prediction and the error bar.
std::string answer_text(const Answer& answer);
// The same appended to text.
void append_answer_text(std::string& text, const Answer& answer);

// `note` becomes comment lines at the top of the file.
std::string format_scale(const PropertyScale& scale, const std::string& note);
std::string format_weights(const Member& member, const std::string& note);
std::string format_factor(const Member& member, const std::string& note);

}  // namespace pelmora::network
