/*
 * Reads a values table from a text file and tells which rows are composition shares. The words
 * after the header form one list, each with its line number for error messages, and are then cut
 * into rows of six, so line breaks carry no meaning. The table is returned only when every field
 * has parsed.
 */
#include "common/values_table.hpp"

#include "common/input_error.hpp"
#include "common/text_lines.hpp"

namespace pelmora::tools {

namespace {

struct Word {
    std::string text;
    int line;
};

std::vector<Word> words_after_header(const std::string& path) {
    const auto lines = read_lines(path);
    std::vector<Word> words;
    // Starts at 1 to skip the header; k + 1 because reported lines count from 1.
    for (std::size_t k = 1; k < lines.size(); ++k)
        for (auto& text : split_words(lines[k])) words.push_back({text, static_cast<int>(k + 1)});
    return words;
}

double number_field(const std::string& path, const Word& word, const std::string& field, const std::string& row) {
    double value = 0.0;
    if (!parse_number(word.text, value))
        fail_at(path, word.line, "the " + field + " of row '" + row + "' is not a number: '" + word.text + "'");
    return value;
}

long integer_field(const std::string& path, const Word& word, const std::string& field, const std::string& row) {
    long value = 0;
    if (!parse_integer(word.text, value))
        fail_at(path, word.line, "the " + field + " of row '" + row + "' is not an integer: '" + word.text + "'");
    return value;
}

// Needs six words from `at` on, which the caller's check for whole rows ensures.
TableRow parse_row(const std::string& path, const std::vector<Word>& w, std::size_t at) {
    TableRow row;
    row.name = w[at].text;
    row.line = w[at].line;
    // The value is dropped, but a word that is not an integer is still refused.
    integer_field(path, w[at + 1], "second field", row.name);
    row.flag = integer_field(path, w[at + 2], "flag", row.name);
    row.fixed = number_field(path, w[at + 3], "fixed value", row.name);
    row.low = number_field(path, w[at + 4], "lower bound", row.name);
    row.high = number_field(path, w[at + 5], "upper bound", row.name);
    return row;
}

}  // namespace

ValuesTable read_values_table(const std::string& path) {
    const auto words = words_after_header(path);
    constexpr std::size_t fields = 6;
    if (words.size() % fields != 0) {
        // The first word of the incomplete row: with 14 words, 14 % 6 = 2 are left over and the
        // row starts at word 12.
        const Word& start = words[words.size() - words.size() % fields];
        fail_at(path, start.line,
                "row '" + start.text + "' is cut off: " + std::to_string(words.size() % fields) + " of 6 fields");
    }
    ValuesTable table{path, {}};
    for (std::size_t at = 0; at < words.size(); at += fields) table.rows.push_back(parse_row(path, words, at));
    if (table.rows.empty()) fail_in(path, "no rows after the header line");
    return table;
}

std::optional<std::size_t> ValuesTable::trailing_row() const {
    // Compares before it decrements, so the unsigned index stops at 0 and an empty table gives
    // nullopt.
    for (std::size_t r = rows.size(); r-- > 0;)
        if (rows[r].kind() == RowKind::optimised) return r;
    return std::nullopt;
}

bool ValuesTable::is_composition_row(std::size_t r) const {
    return rows[r].kind() == RowKind::optimised && trailing_row() != r;
}

}  // namespace pelmora::tools
