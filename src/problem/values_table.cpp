#include "problem/values_table.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "problem/input_error.hpp"
#include "problem/text_file.hpp"

namespace pelmora {
namespace {

constexpr int fields_per_row = 6;

struct Token {
    std::string text;
    int line;
};

// Splits everything after the header line into white-space separated words.
std::vector<Token> tokens_after_header(const std::string& text) {
    std::vector<Token> tokens;
    std::size_t pos = text.find('\n');
    if (pos == std::string::npos) return tokens;
    int line = 2;
    ++pos;
    while (pos < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c == '\n') ++line;
        if (std::isspace(c)) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        tokens.push_back({text.substr(start, pos - start), line});
    }
    return tokens;
}

// True when a number read from the field ended exactly at its end.
bool whole_field(const std::string& field, const char* end) {
    return end != field.c_str() && end == field.c_str() + field.size();
}

// The fields of one row, with what messages about them need.
struct RowFields {
    const std::string& file;
    int row;
    const Token* token;

    [[noreturn]] void reject(int field, const std::string& why) const {
        fail_at(file, token[field].line, why);
    }
    // "the flag "x" of row 3": a field as messages name it.
    std::string named(int field, const char* what) const {
        return std::string("the ") + what + " \"" + token[field].text + "\" of row " + std::to_string(row);
    }
    int whole_number(int field, const char* what) const {
        const std::string& text = token[field].text;
        errno = 0;
        char* end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (!whole_field(text, end) || errno == ERANGE || value < INT_MIN || value > INT_MAX)
            reject(field, named(field, what) + " is not a whole number");
        return static_cast<int>(value);
    }
    float real(int field, const char* what) const {
        const std::string& text = token[field].text;
        char* end = nullptr;
        const float value = std::strtof(text.c_str(), &end);
        if (!whole_field(text, end)) reject(field, named(field, what) + " is not a number");
        return value;
    }
    void require_finite(int field, const char* what, float value) const {
        if (!std::isfinite(value)) reject(field, named(field, what) + " is not a finite single-precision number");
    }
};

TableRow parse_row(const RowFields& row) {
    TableRow r;
    r.name = row.token[0].text;
    r.line = row.token[0].line;
    r.x = row.whole_number(1, "second field");
    r.v = row.whole_number(2, "flag");
    r.f = row.real(3, "fixed value");
    r.low = row.real(4, "lower bound");
    r.high = row.real(5, "upper bound");
    if (r.v == 0) row.require_finite(3, "fixed value", r.f);
    row.require_finite(4, "lower bound", r.low);
    row.require_finite(5, "upper bound", r.high);
    if (r.low == r.high)
        row.reject(4, "the lower and upper bound of row " + std::to_string(row.row) + " are equal");
    return r;
}

}  // namespace

std::vector<TableRow> parse_values(const std::string& text, const std::string& file) {
    const std::vector<Token> tokens = tokens_after_header(text);
    std::vector<TableRow> rows;
    const std::size_t complete = tokens.size() / fields_per_row * fields_per_row;
    for (std::size_t i = 0; i < complete; i += fields_per_row)
        rows.push_back(parse_row({file, static_cast<int>(rows.size()) + 1, &tokens[i]}));
    if (complete != tokens.size())
        fail_at(file, tokens[complete].line,
                "the file ends inside row " + std::to_string(rows.size() + 1) + ": a row has six fields");
    if (rows.empty()) fail_in(file, "no rows after the header line");
    if (optimised_rows(rows) == 0) fail_in(file, "no optimised row (flag 1)");
    return rows;
}

int optimised_rows(const std::vector<TableRow>& rows) {
    int genes = 0;
    for (const TableRow& r : rows) genes += r.v == 1 ? 1 : 0;
    return genes;
}

void store_rows(State& s, const std::vector<TableRow>& rows) {
    int k = 0;
    for (int r = 0; r < s.NUM; ++r) {
        const TableRow& row = rows[static_cast<std::size_t>(r)];
        s.name[r] = row.name;
        s.x[r] = row.x;
        s.v[r] = row.v;
        s.f[r] = row.f;
        s.low[r] = row.low;
        s.high[r] = row.high;
        if (row.v == 1) {
            s.sort_low[k] = row.low;
            s.sort_high[k] = row.high;
            ++k;
        }
    }
}

namespace {

// The rows of the working directory's "values" for a start-up step; `missing`
// is that step's message for a file it cannot read.
std::vector<TableRow> rows_of_values_file(const char* missing) {
    const auto text = read_text_file("values");
    if (!text) throw FatalError(missing);
    try {
        return parse_values(*text, "values");
    } catch (const InputError& fault) {
        throw as_console_line(fault);
    }
}

}  // namespace

void count_values(State& s) {
    const std::vector<TableRow> rows = rows_of_values_file("error: can't read file \"values\"");
    s.NUM = static_cast<int>(rows.size());
    s.SIZE = optimised_rows(rows);
}

// The file is read again in full; it must still have the rows that the count
// pass found.
void read_values(State& s) {
    const std::vector<TableRow> rows = rows_of_values_file("Error:can't read the file Values");
    const int genes = optimised_rows(rows);
    if (static_cast<int>(rows.size()) != s.NUM || genes != s.SIZE)
        throw FatalError("values: changed while the run started: it now has " + std::to_string(rows.size()) +
                         " rows and " + std::to_string(genes) + " optimised rows, not " + std::to_string(s.NUM) +
                         " and " + std::to_string(s.SIZE) + "\n");
    store_rows(s, rows);
}

ValuesTable read_values_table(const std::string& path) {
    const auto text = read_text_file(path.c_str());
    if (!text) fail_in(path, std::string("cannot read: ") + std::strerror(errno));
    return {path, text->substr(0, text->find('\n')), parse_values(*text, path)};
}

std::optional<std::size_t> ValuesTable::trailing_row() const {
    for (std::size_t r = rows.size(); r-- > 0;)
        if (rows[r].kind() == RowKind::optimised) return r;
    return std::nullopt;
}

bool ValuesTable::is_composition_row(std::size_t r) const {
    return rows[r].kind() == RowKind::optimised && trailing_row() != r;
}

}  // namespace pelmora
