/*
 * Reads a result file into blocks whose length is set by the table: one line for each row, then
 * the result line. All lines are loaded first and BlockReader takes them strictly in order,
 * checking how many numbers each holds. A table with a different number of rows is therefore
 * noticed at the first misplaced line or at a file end inside a block. The first error ends the
 * reading, and no partial list is returned.
 */
#include "report/result_blocks.hpp"

#include "problem/input_error.hpp"
#include "problem/text_file.hpp"

namespace pelmora {

namespace {

// A blank line gives an empty vector, which next_block then refuses by its count.
std::vector<double> numbers_of(const std::string& path, int line, const std::string& text) {
    std::vector<double> numbers;
    for (const auto& word : split_words(text)) {
        double value = 0.0;
        if (!parse_number(word, value)) fail_at(path, line, "'" + word + "' is not a finite number");
        numbers.push_back(value);
    }
    return numbers;
}

// Blank lines at the very end are not part of any block.
std::size_t used_lines(const std::vector<std::string>& lines) {
    // Only the end is trimmed; a blank line between or inside blocks still counts as a line and is
    // an error.
    std::size_t count = lines.size();
    while (count > 0 && split_words(lines[count - 1]).empty()) --count;
    return count;
}

}  // namespace

namespace {

// Keeps references to the path and the table, so both must outlive the reader.
class BlockReader {
public:
    BlockReader(const std::string& path, const ValuesTable& table)
        : path_(path), table_(table), lines_(read_lines(path)), count_(used_lines(lines_)) {}

    bool done() const { return next_ >= count_; }

    ResultBlock next_block() {
        ResultBlock block;
        for (const auto& row : table_.rows) {
            const auto numbers = next_numbers();
            if (numbers.size() != 1)
                fail_at(path_, line_,
                        block_label() + ", row '" + row.name + "' of " + table_.path +
                            ": expected one normalised value, found " + std::to_string(numbers.size()) +
                            " numbers; does the file belong to this table?");
            block.normalised.push_back(numbers[0]);
        }
        const auto result = next_numbers();
        if (result.size() != 2)
            fail_at(path_, line_,
                    block_label() + ": expected the result line (prediction, upper end) after the " +
                        std::to_string(table_.rows.size()) + " rows of " + table_.path + ", found " +
                        std::to_string(result.size()) + " numbers; does the file belong to this table?");
        block.prediction = result[0];
        block.upper = result[1];
        // Raised only after a whole block, so that block_label names the block being read in any
        // message: "block 1" while the count is 0.
        ++blocks_;
        return block;
    }

private:
    std::vector<double> next_numbers() {
        if (next_ >= count_)
            fail_at(path_, static_cast<int>(count_),
                    "file ends inside " + block_label() + ": a block is " + std::to_string(table_.rows.size() + 1) +
                        " lines, one for each row of " + table_.path + " and the result line");
        // Turns the index into a line number counted from 1: the first call sets line_ to 1 and
        // reads lines_[0].
        line_ = static_cast<int>(++next_);
        return numbers_of(path_, line_, lines_[next_ - 1]);
    }

    std::string block_label() const { return "block " + std::to_string(blocks_ + 1); }

    const std::string& path_;
    const ValuesTable& table_;
    std::vector<std::string> lines_;
    std::size_t count_;
    std::size_t next_ = 0;
    std::size_t blocks_ = 0;
    int line_ = 0;
};

}  // namespace

std::vector<ResultBlock> read_result_blocks(const std::string& path, const ValuesTable& table) {
    BlockReader reader(path, table);
    // A file that is empty or holds only blank lines is refused, so the returned list has at least
    // one block.
    if (reader.done()) fail_in(path, "no result blocks");
    std::vector<ResultBlock> blocks;
    while (!reader.done()) blocks.push_back(reader.next_block());
    return blocks;
}

}  // namespace pelmora
