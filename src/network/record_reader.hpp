#pragma once

#include <string>
#include <vector>

#include <cstddef>

namespace pelmora::network {

// Non-blank lines that do not start with '#', split into a keyword and
// numbers, with their line numbers for messages.
struct Record {
    int line = 0;
    std::string keyword;
    std::vector<double> numbers;
};

class RecordReader {
public:
    explicit RecordReader(std::string path);

    const std::string& path() const { return path_; }

    // The next record, which must carry `keyword` and exactly `count` numbers.
    Record expect(const std::string& keyword, std::size_t count);
    // The next record's single number, which must be a whole number >= 1.
    std::size_t expect_count(const std::string& keyword);
    // Fails unless nothing but blanks and comments follows.
    void expect_end();

private:
    bool next(Record& record);

    std::string path_;
    std::vector<std::string> lines_;
    std::size_t position_ = 0;
};

}  // namespace pelmora::network
