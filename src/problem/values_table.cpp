#include "problem/values_table.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/normalised_units.hpp"
#include "problem/input_error.hpp"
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

// A share of up to 100 percent, the largest real value a composition gene
// stands for, must come out finite in normalised units: a range of 1e-40
// would make every such gene infinite.
bool normalises_in_single_precision(float low, float high) {
    return std::isfinite(static_cast<float>(normalised(100.0, low, high))) &&
           std::isfinite(static_cast<float>(normalised(0.0, low, high)));
}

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
    if (!normalises_in_single_precision(r.low, r.high))
        row.reject(4, "the range from the lower to the upper bound of row " + std::to_string(row.row) +
                          " is too small to normalise in single precision");
    return r;
}

// Calls each(row) for every row in file order, then checks the table as a
// whole. Throws InputError for the first row that is wrong.
template <typename Each>
void for_each_row(const std::string& text, const std::string& file, Each each) {
    Words words(text);
    Token fields[fields_per_row];
    int rows = 0;
    bool optimised = false;
    for (;;) {
        int got = 0;
        while (got < fields_per_row && words.next(fields[got])) ++got;
        if (got == 0) break;
        if (got < fields_per_row)
            fail_at(file, fields[0].line,
                    "the file ends inside row " + std::to_string(rows + 1) + ": a row has six fields");
        const TableRow row = parse_row({file, ++rows, fields});
        optimised = optimised || row.v == 1;
        each(row);
    }
    if (rows == 0) fail_in(file, "no rows after the header line");
    if (!optimised) fail_in(file, "no optimised row (flag 1)");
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

// Reads the working directory's "values" for a start-up step and hands each
// row to `each`; `missing` is that step's message for a file it cannot read.
template <typename Each>
void for_each_row_of_values_file(const char* missing, Each each) {
    const auto text = read_text_file("values");
    if (!text) throw FatalError(missing);
    try {
        for_each_row(*text, "values", each);
    } catch (const InputError& fault) {
        throw as_console_line(fault);
    }
}

}  // namespace

std::vector<TableRow> parse_values(const std::string& text, const std::string& file) {
    std::vector<TableRow> rows;
    for_each_row(text, file, [&rows](const TableRow& row) { rows.push_back(row); });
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
    int rows = 0;
    int genes = 0;
    for_each_row_of_values_file("error: can't read file \"values\"", [&](const TableRow& row) {
        ++rows;
        genes += row.v == 1 ? 1 : 0;
    });
    s.NUM = rows;
    s.SIZE = genes;
}

// The file is read again in full, its rows stored straight into the column
// arrays; it must still have the rows that the count pass found.
void read_values(State& s) {
    int rows = 0;
    int genes = 0;
    for_each_row_of_values_file("Error:can't read the file Values", [&](const TableRow& row) {
        if (rows < s.NUM && (row.v != 1 || genes < s.SIZE)) {
            store_row(s, rows, genes, row);
        } else {
            genes += row.v == 1 ? 1 : 0;
        }
        ++rows;
    });
    if (rows != s.NUM || genes != s.SIZE)
        throw FatalError("values: changed while the run started: it now has " + std::to_string(rows) +
                         " rows and " + std::to_string(genes) + " optimised rows, not " + std::to_string(s.NUM) +
                         " and " + std::to_string(s.SIZE) + "\n");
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

bool ValuesTable::is_unused_row(std::size_t r) const { return trailing_row() == r && rows[r].name == unused_row_name; }

}  // namespace pelmora
