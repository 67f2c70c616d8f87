#include "problem/values_table.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/normalised_units.hpp"
#include "problem/text_file.hpp"

namespace pelmora {
namespace {

constexpr int fields_per_row = 6;

struct Token {
    std::string text;
    int line;
};

// The white-space separated words after the header line, one at a time, so
// that a table of millions of rows is never held as words.
class Words {
public:
    explicit Words(const std::string& text) : text_(text) {
        const std::size_t header_end = text.find('\n');
        pos_ = header_end == std::string::npos ? text.size() : header_end + 1;
    }

    bool next(Token& token) {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
            if (text_[pos_] == '\n') ++line_;
            ++pos_;
        }
        if (pos_ >= text_.size()) return false;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        token.text.assign(text_, start, pos_ - start);
        token.line = line_;
        return true;
    }

private:
    const std::string& text_;
    std::size_t pos_ = 0;
    int line_ = 2;
};

// A field as it may be shown in a message: control bytes (a NUL among them)
// are written as \xNN so the message stays one whole line.
std::string shown(const std::string& field) {
    std::string text;
    for (const char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

// True when a number read from the field ended exactly at its end.
bool whole_field(const std::string& field, const char* end) {
    return end != field.c_str() && end == field.c_str() + field.size();
}

[[noreturn]] void reject_row(int row, const Token& at, const std::string& why) {
    throw FatalError("error: \"values\" row " + std::to_string(row) + " (line " +
                     std::to_string(at.line) + "): " + why + "\n");
}

int parse_int(int row, const Token& token, const char* field) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(token.text.c_str(), &end, 10);
    if (!whole_field(token.text, end) || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        reject_row(row, token, std::string("the ") + field + " \"" + shown(token.text) +
                                   "\" is not a whole number");
    return static_cast<int>(value);
}

float parse_real(int row, const Token& token, const char* field) {
    char* end = nullptr;
    const float value = std::strtof(token.text.c_str(), &end);
    if (!whole_field(token.text, end))
        reject_row(row, token, std::string("the ") + field + " \"" + shown(token.text) +
                                   "\" is not a number");
    return value;
}

void require_finite(int row, const Token& token, const char* field, float value) {
    if (!std::isfinite(value))
        reject_row(row, token, std::string("the ") + field + " \"" + shown(token.text) +
                                   "\" is not a finite single-precision number");
}

// A share of up to 100 percent, the largest real value a composition gene
// stands for, must come out finite in normalised units: a range of 1e-40
// would make every such gene infinite.
bool normalises_in_single_precision(float low, float high) {
    return std::isfinite(static_cast<float>(normalised(100.0, low, high))) &&
           std::isfinite(static_cast<float>(normalised(0.0, low, high)));
}

TableRow parse_row(int row, const Token* t) {
    TableRow r;
    r.name = t[0].text;
    r.x = parse_int(row, t[1], "second field");
    r.v = parse_int(row, t[2], "flag");
    r.f = parse_real(row, t[3], "fixed value");
    r.low = parse_real(row, t[4], "lower bound");
    r.high = parse_real(row, t[5], "upper bound");
    if (r.v == 0) require_finite(row, t[3], "fixed value", r.f);
    require_finite(row, t[4], "lower bound", r.low);
    require_finite(row, t[5], "upper bound", r.high);
    if (r.low == r.high) reject_row(row, t[4], "the lower and upper bound are equal");
    if (!normalises_in_single_precision(r.low, r.high))
        reject_row(row, t[4], "the range from the lower to the upper bound is too small to "
                              "normalise in single precision");
    return r;
}

}  // namespace

namespace {

// Calls each(row) for every row in file order, then checks the table as a
// whole. Throws FatalError for the first row that is wrong.
template <typename Each>
void for_each_row(const std::string& text, Each each) {
    Words words(text);
    Token fields[fields_per_row];
    int rows = 0;
    bool optimised = false;
    for (;;) {
        int got = 0;
        while (got < fields_per_row && words.next(fields[got])) ++got;
        if (got == 0) break;
        if (got < fields_per_row)
            reject_row(rows + 1, fields[0], "the file ends inside the row: a row has six fields");
        const TableRow row = parse_row(++rows, fields);
        optimised = optimised || row.v == 1;
        each(row);
    }
    if (rows == 0) throw FatalError("error: \"values\" has no rows after its header line\n");
    if (!optimised) throw FatalError("error: \"values\" has no optimised row (flag 1)\n");
}

// Row r of the table into the column arrays; gene is the number of optimised
// rows before it.
void store_row(State& s, int r, int& gene, const TableRow& row) {
    s.name[r] = row.name;
    s.x[r] = row.x;
    s.v[r] = row.v;
    s.f[r] = row.f;
    s.low[r] = row.low;
    s.high[r] = row.high;
    if (row.v == 1) {
        s.sort_low[gene] = row.low;
        s.sort_high[gene] = row.high;
        ++gene;
    }
}

}  // namespace

std::vector<TableRow> parse_values(const std::string& text) {
    std::vector<TableRow> rows;
    for_each_row(text, [&rows](const TableRow& row) { rows.push_back(row); });
    return rows;
}

int optimised_rows(const std::vector<TableRow>& rows) {
    int genes = 0;
    for (const TableRow& r : rows) genes += r.v == 1 ? 1 : 0;
    return genes;
}

void store_rows(State& s, const std::vector<TableRow>& rows) {
    int gene = 0;
    for (int r = 0; r < s.NUM; ++r) store_row(s, r, gene, rows[static_cast<std::size_t>(r)]);
}

void count_values(State& s) {
    const auto text = read_text_file("values");
    if (!text) throw FatalError("error: can't read file \"values\"");
    int rows = 0;
    int genes = 0;
    for_each_row(*text, [&](const TableRow& row) {
        ++rows;
        genes += row.v == 1 ? 1 : 0;
    });
    s.NUM = rows;
    s.SIZE = genes;
}

// The file is read again in full, its rows stored straight into the column
// arrays; it must still have the rows that the count pass found.
void read_values(State& s) {
    const auto text = read_text_file("values");
    if (!text) throw FatalError("Error:can't read the file Values");
    int rows = 0;
    int genes = 0;
    for_each_row(*text, [&](const TableRow& row) {
        if (rows < s.NUM && (row.v != 1 || genes < s.SIZE)) {
            store_row(s, rows, genes, row);
        } else {
            genes += row.v == 1 ? 1 : 0;
        }
        ++rows;
    });
    if (rows != s.NUM || genes != s.SIZE)
        throw FatalError("error: \"values\" changed while the run started: it now has " +
                         std::to_string(rows) + " rows and " + std::to_string(genes) +
                         " optimised rows, not " + std::to_string(s.NUM) + " and " +
                         std::to_string(s.SIZE) + "\n");
}

}  // namespace pelmora
