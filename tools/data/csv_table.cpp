/*
 * Reads comma separated text into a CsvTable in one forward pass. read_csv loads the file and
 * hands its text to parse_csv, where a CsvParser takes the header first and then one record after
 * another until the text ends. The parser moves its position and its line number together, so a
 * malformed record is reported with the line it concerns. Callers then look up a field's index by
 * its header name.
 */
#include "data/csv_table.hpp"

#include "common/input_error.hpp"

namespace pelmora::tools {

namespace {

class CsvParser {
public:
    CsvParser(const std::string& text, const std::string& path) : text_(text), path_(path) {
        if (text_.starts_with("\xEF\xBB\xBF")) position_ = 3;
    }

    bool at_end() const { return position_ >= text_.size(); }
    int line() const { return line_; }

    // One record; the position then stands after its line end.
    std::vector<std::string> record() {
        std::vector<std::string> fields;
        for (;;) {
            // A comma always leads to another field, even at the end of the text, so "a," gives
            // two fields: "a" and an empty one.
            fields.push_back(field());
            if (at_end()) return fields;
            const char c = text_[position_];
            if (c == ',') {
                ++position_;
                continue;
            }
            end_of_line();
            return fields;
        }
    }

private:
    std::string field() {
        if (!at_end() && text_[position_] == '"') return quoted_field();
        std::string value;
        while (!at_end() && text_[position_] != ',' && text_[position_] != '\n' && text_[position_] != '\r') {
            if (text_[position_] == '"') fail_at(path_, line_, "a quote inside an unquoted field");
            value += text_[position_++];
        }
        return value;
    }

    std::string quoted_field() {
        // Kept for the unclosed case: by then line_ may have run to the end of the text, far from
        // the opening quote.
        const int start = line_;
        ++position_;
        std::string value;
        for (;;) {
            if (at_end()) fail_at(path_, start, "a quoted field is not closed");
            const char c = text_[position_++];
            if (c == '"') {
                // A quote followed by a second one stands for one quote and the field goes on:
                // "a""b" in quotes-and-all form yields a"b.
                if (at_end() || text_[position_] != '"') break;
                ++position_;
            } else if (c == '\n') {
                ++line_;
            }
            value += c;
        }
        if (!at_end() && text_[position_] != ',' && text_[position_] != '\n' && text_[position_] != '\r')
            fail_at(path_, line_, "text after the closing quote of a field");
        return value;
    }

    // Needs the position on a carriage return or a line feed, which is where record() leaves it
    // once the comma and the end of the text are ruled out.
    void end_of_line() {
        if (text_[position_] == '\r') ++position_;
        if (at_end() || text_[position_] != '\n') fail_at(path_, line_, "a carriage return inside an unquoted field");
        ++position_;
        ++line_;
    }

    const std::string& text_;
    const std::string& path_;
    std::size_t position_ = 0;
    int line_ = 1;
};

// An empty line parses as one empty field, not as no fields. parse_csv skips such records before
// it compares field counts.
bool blank_record(const std::vector<std::string>& fields) {
    return fields.size() == 1 && fields[0].empty();
}

}  // namespace

std::size_t CsvTable::column(const std::string& name) const {
    for (std::size_t k = 0; k < header.size(); ++k)
        if (header[k] == name) return k;
    std::string known;
    for (const auto& column : header) known += (known.empty() ? "\"" : ", \"") + column + "\"";
    fail_in(path, "no column \"" + name + "\"; the columns are " + known);
}

CsvTable parse_csv(const std::string& text, const std::string& path) {
    CsvParser parser(text, path);
    CsvTable table;
    table.path = path;
    if (parser.at_end()) fail_in(path, "the file is empty; a header line is needed");
    table.header = parser.record();
    while (!parser.at_end()) {
        // Taken before record(), because a quoted field with line breaks moves the parser's line
        // past the record's start.
        const int line = parser.line();
        auto fields = parser.record();
        if (blank_record(fields)) continue;
        if (fields.size() != table.header.size())
            fail_at(path, line,
                    std::to_string(fields.size()) + " fields, the header has " + std::to_string(table.header.size()));
        table.records.push_back(std::move(fields));
        table.lines.push_back(line);
    }
    return table;
}

CsvTable read_csv(const std::string& path) {
    const auto text = read_text_file(path.c_str());
    if (!text) fail_in(path, "cannot read the file");
    return parse_csv(*text, path);
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // Without this return, substr would get npos as its start and throw for a text of blanks only.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace pelmora::tools
