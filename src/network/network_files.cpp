/*
 * Turns the committee's text files into PropertyScale and Member values and back, and parses input
 * vectors. The record files are read through RecordReader in a fixed line order, and the format
 * functions write their records in that same order, so the two sides must change together. Sizes
 * chain from file to file: the input count of the scale fixes the length of a unit line, and the
 * hidden count fixes the output line and the factor. Input vectors come as a list of lines or as
 * one text, and both feed an InputVectorParser through parse_lines.
 */
#include "network/network_files.hpp"

#include <cstdio>

#include "base/fixed_text.hpp"
#include "network/record_reader.hpp"
#include "problem/input_error.hpp"
#include "problem/text_file.hpp"

namespace pelmora::network {

PropertyScale read_scale(const std::string& path) {
    RecordReader reader(path);
    PropertyScale scale;
    scale.inputs = reader.expect_count("inputs");
    scale.low = reader.expect("output_low", 1).numbers[0];
    // The whole record is kept, not just its number, so that the failure below can name its line.
    const Record high = reader.expect("output_high", 1);
    scale.high = high.numbers[0];
    if (scale.high == scale.low) fail_at(path, high.line, "output_high equals output_low");
    reader.expect_end();
    return scale;
}

namespace {

// Row i holds i + 1 numbers, a lower triangle: size 3 means rows of 1, 2 and 3 numbers. The inner
// vectors differ in length, so factor[i][j] exists only for j <= i.
std::vector<std::vector<double>> read_factor(const std::string& path, std::size_t size) {
    RecordReader reader(path);
    const Record header = reader.expect("size", 1);
    // Compared as doubles, so a header such as 3.5 is refused instead of being cut to 3.
    if (header.numbers[0] != static_cast<double>(size))
        fail_at(path, header.line,
                "size must be " + std::to_string(size) + ", the output bias and one weight per hidden unit");
    std::vector<std::vector<double>> factor;
    for (std::size_t i = 0; i < size; ++i) factor.push_back(reader.expect("row", i + 1).numbers);
    reader.expect_end();
    return factor;
}

}  // namespace

// With 4 inputs and 3 hidden units, the weight file needs three unit lines of 5 numbers and an
// output line of 4, and the factor file must have size 4.
Member read_member(const std::string& weight_path, const std::string& factor_path, const PropertyScale& scale) {
    RecordReader reader(weight_path);
    Member member;
    const std::size_t hidden = reader.expect_count("hidden");
    const Record noise = reader.expect("noise", 1);
    member.noise = noise.numbers[0];
    if (member.noise < 0) fail_at(weight_path, noise.line, "noise must not be negative");
    for (std::size_t j = 0; j < hidden; ++j) member.hidden.push_back(reader.expect("unit", scale.inputs + 1).numbers);
    member.output = reader.expect("output", hidden + 1).numbers;
    reader.expect_end();
    member.factor = read_factor(factor_path, hidden + 1);
    return member;
}

std::vector<double> read_input_vector(const std::string& path, std::size_t expected) {
    return parse_input_vector(read_lines(path), path, expected);
}

namespace {

bool is_blank_line(std::string_view line) {
    // An empty line gives npos too, so it counts as blank.
    return line.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// The vector from the lines that next_line(line) hands out, one a call,
// until it returns false.
template <class NextLine>
void parse_lines(NextLine next_line, const std::string& path, InputVectorParser& parser) {
    parser.restart();
    std::string_view line;
    bool ended = false;
    int count = 0;
    // `ended` is tested first, so that the line after the closing one is still there for the loop
    // below.
    while (!ended && next_line(line)) {
        ++count;
        ended = parser.take(line, path);
    }
    while (next_line(line))
        if (++count; !is_blank_line(line))
            fail_at(path, count, "text after the empty line that ends the input vector");
    // A vector that stops without its empty line still passes when its size is right; `ended` only
    // picks the line to report.
    parser.check_complete(path, ended);
}

}  // namespace

std::vector<double> parse_input_vector(const std::vector<std::string>& lines, const std::string& path,
                                       std::size_t expected) {
    InputVectorParser parser(expected);
    std::size_t k = 0;
    parse_lines(
        [&](std::string_view& line) {
            if (k == lines.size()) return false;
            line = lines[k++];
            return true;
        },
        path, parser);
    return parser.inputs();
}

void parse_input_text(std::string_view text, const std::string& path, InputVectorParser& parser) {
    std::size_t start = 0;
    parse_lines(
        [&](std::string_view& line) {
            // start can pass the size by one: in "1\n2" the last line ends at 3 and start becomes
            // 4. A final newline adds no empty line.
            if (start >= text.size()) return false;
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            start = end + 1;
            return true;
        },
        path, parser);
}

namespace {

// isspace in the C locale, which the programs and generate44 keep, inline.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The line's one word; empty for a blank line; `several` when it has more.
std::string_view only_word(std::string_view line, bool& several) {
    // Three scans pass the leading blanks, the word and the blanks after it; whatever is left is a
    // second word. In " 0.5 x" the word spans 1 to 4 and rest stops at 5, below the size of 6.
    std::size_t start = 0;
    while (start < line.size() && is_blank(line[start])) ++start;
    std::size_t end = start;
    while (end < line.size() && !is_blank(line[end])) ++end;
    std::size_t rest = end;
    while (rest < line.size() && is_blank(line[rest])) ++rest;
    several = rest < line.size();
    return line.substr(start, end - start);
}

}  // namespace

// The line is counted before the checks, so messages number from 1. A blank line returns true
// whatever the number of values so far; judging that is left to check_complete.
bool InputVectorParser::take(std::string_view line, std::string_view where) {
    ++line_;
    bool several = false;
    const std::string_view word = only_word(line, several);
    if (word.empty()) return true;
    double value = 0.0;
    if (several || !parse_number(word, value))
        fail_at(std::string(where), line_, "expected one finite number, found '" + std::string(line) + "'");
    // Checked before the push, so inputs_ stays within the capacity the constructor reserved,
    // which restart keeps.
    if (inputs_.size() == expected_)
        fail_at(std::string(where), line_, "more than the " + std::to_string(expected_) + " inputs of the network");
    inputs_.push_back(value);
    return false;
}

void InputVectorParser::check_complete(std::string_view where, bool ended) const {
    if (inputs_.size() != expected_)
        fail_at(std::string(where), ended ? line_ : line_ + 1,
                "input vector ends after " + std::to_string(inputs_.size()) + " values, the network takes " +
                    std::to_string(expected_));
}

void append_answer_text(std::string& text, const Answer& answer) {
    append_fixed(text, answer.prediction);
    text += ' ';
    append_fixed(text, answer.error_bar);
    text += '\n';
}

std::string answer_text(const Answer& answer) {
    std::string text;
    append_answer_text(text, answer);
    return text;
}

namespace {

// The '#' makes RecordReader skip these lines. An empty line inside the note still gets its own "#
// ", while an empty note adds nothing.
std::string comment_lines(const std::string& note) {
    std::string text;
    std::size_t start = 0;
    while (start < note.size()) {
        const std::size_t end = note.find('\n', start);
        const std::size_t stop = end == std::string::npos ? note.size() : end;
        text += "# " + note.substr(start, stop - start) + "\n";
        start = stop + 1;
    }
    return text;
}

// Ten significant digits, so a double may come back slightly changed when the file is read. The
// longest results, such as -1.234567891e-308, take 17 characters and fit the buffer.
std::string number_text(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

std::string record_line(const std::string& keyword, const std::vector<double>& numbers) {
    std::string line = keyword;
    for (double value : numbers) {
        line += ' ';
        line += number_text(value);
    }
    return line + "\n";
}

}  // namespace

std::string format_scale(const PropertyScale& scale, const std::string& note) {
    return comment_lines(note) + record_line("inputs", {static_cast<double>(scale.inputs)}) +
           record_line("output_low", {scale.low}) + record_line("output_high", {scale.high});
}

// The hidden count is taken from the unit list, so the two agree. For read_member to accept the
// text, there must be at least one unit and the output must hold one number more than there are
// units.
std::string format_weights(const Member& member, const std::string& note) {
    std::string text = comment_lines(note);
    text += record_line("hidden", {static_cast<double>(member.hidden.size())});
    text += record_line("noise", {member.noise});
    for (const auto& unit : member.hidden) text += record_line("unit", unit);
    return text + record_line("output", member.output);
}

std::string format_factor(const Member& member, const std::string& note) {
    std::string text = comment_lines(note);
    text += record_line("size", {static_cast<double>(member.factor.size())});
    for (const auto& row : member.factor) text += record_line("row", row);
    return text;
}

}  // namespace pelmora::network
