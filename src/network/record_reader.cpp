/*
 * Reads a whole text file at construction and hands out its records in order. The expect calls
 * share one position that only moves forward, so they must be made in the order of the file, with
 * expect_end last. Each of them draws its record through next, which skips blank and comment
 * lines, and a mismatch fails with the path and line.
 */
#include "network/record_reader.hpp"

#include <algorithm>
#include <cmath>

#include "problem/input_error.hpp"
#include "problem/text_file.hpp"

namespace pelmora::network {

// path_ is declared before lines_ and so is set first; read_lines must use the member, as the
// parameter has been moved from.
RecordReader::RecordReader(std::string path) : path_(std::move(path)), lines_(read_lines(path_)) {}

bool RecordReader::next(Record& record) {
    while (position_ < lines_.size()) {
        // Advanced before use, so the value is already the line number counted from 1.
        const int line = static_cast<int>(++position_);
        const auto words = split_words(lines_[position_ - 1]);
        // The empty test must come first, since words[0] needs a word. A '#' later in a line
        // starts no comment and fails as a number.
        if (words.empty() || words[0][0] == '#') continue;
        record.line = line;
        record.keyword = words[0];
        record.numbers.clear();
        for (std::size_t k = 1; k < words.size(); ++k) {
            double value = 0.0;
            if (!parse_number(words[k], value))
                fail_at(path_, line, "'" + words[k] + "' is not a finite number");
            record.numbers.push_back(value);
        }
        return true;
    }
    return false;
}

Record RecordReader::expect(const std::string& keyword, std::size_t count) {
    Record record;
    if (!next(record))
        fail_at(path_, static_cast<int>(std::max<std::size_t>(lines_.size(), 1)),
                "file ends where the '" + keyword + "' line is expected");
    if (record.keyword != keyword)
        fail_at(path_, record.line, "expected a '" + keyword + "' line, found '" + record.keyword + "'");
    if (record.numbers.size() != count)
        fail_at(path_, record.line,
                "'" + keyword + "' takes " + std::to_string(count) + " numbers, found " +
                    std::to_string(record.numbers.size()));
    return record;
}

std::size_t RecordReader::expect_count(const std::string& keyword) {
    const Record record = expect(keyword, 1);
    const double value = record.numbers[0];
    // The range is checked before the cast, so the conversion is exact; the floor test refuses
    // values such as 2.5.
    if (value < 1 || value > 100000 || value != std::floor(value))
        fail_at(path_, record.line, "'" + keyword + "' must be a whole number from 1 to 100000");
    return static_cast<std::size_t>(value);
}

void RecordReader::expect_end() {
    Record record;
    if (next(record)) fail_at(path_, record.line, "unexpected '" + record.keyword + "' line after the end");
}

}  // namespace pelmora::network
