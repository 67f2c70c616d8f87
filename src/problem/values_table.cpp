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

std::vector<TableRow> parse_values(const std::string& text) {
    const std::vector<Token> tokens = tokens_after_header(text);
    std::vector<TableRow> rows;
    const std::size_t complete = tokens.size() / fields_per_row * fields_per_row;
    for (std::size_t i = 0; i < complete; i += fields_per_row)
        rows.push_back(parse_row(static_cast<int>(rows.size()) + 1, &tokens[i]));
    if (complete != tokens.size())
        reject_row(static_cast<int>(rows.size()) + 1, tokens[complete],
                   "the file ends inside the row: a row has six fields");
    if (rows.empty()) throw FatalError("error: \"values\" has no rows after its header line\n");
    bool optimised = false;
    for (const TableRow& r : rows) optimised = optimised || r.v == 1;
    if (!optimised) throw FatalError("error: \"values\" has no optimised row (flag 1)\n");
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

void count_values(State& s) {
    const auto text = read_text_file("values");
    if (!text) throw FatalError("error: can't read file \"values\"");
    const std::vector<TableRow> rows = parse_values(*text);
    s.NUM = static_cast<int>(rows.size());
    s.SIZE = optimised_rows(rows);
}

// The file is read again in full; it must still have the rows that the count
// pass found.
void read_values(State& s) {
    const auto text = read_text_file("values");
    if (!text) throw FatalError("Error:can't read the file Values");
    const std::vector<TableRow> rows = parse_values(*text);
    const int genes = optimised_rows(rows);
    if (static_cast<int>(rows.size()) != s.NUM || genes != s.SIZE)
        throw FatalError("error: \"values\" changed while the run started: it now has " +
                         std::to_string(rows.size()) + " rows and " + std::to_string(genes) +
                         " optimised rows, not " + std::to_string(s.NUM) + " and " +
                         std::to_string(s.SIZE) + "\n");
    store_rows(s, rows);
}

}  // namespace pelmora
