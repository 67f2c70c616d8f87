/*
 * Turns the text of a targets file into checked targets, and folds together those that would run
 * the same search. The first line that isn't blank is taken as the header; the column positions
 * found there decide how each later line is read. The first fault throws, so a caller gets the
 * full list or none. Merging is a separate step that works on a finished list and keeps its order.
 */
#include "campaign/targets_file.hpp"

#include <fstream>
#include <optional>

#include "campaign/campaign_error.hpp"
#include "campaign/csv.hpp"

namespace pelmora::campaign {
namespace {

// Strips spaces and tabs only, so a trailing carriage return survives. Text of nothing but blanks
// gives "".
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> trimmed_fields(const std::string& line) {
    std::vector<std::string> fields = split_csv_line(line);
    for (std::string& field : fields) field = trimmed(field);
    return fields;
}

// Where each column stands in a record.
struct Columns {
    std::size_t count = 0;
    std::size_t value = 0;
    std::size_t accuracy = 0;
    // Empty when the header has no such column; position 0 couldn't say that, being a real column.
    std::optional<std::size_t> name;
};

Columns columns_of(const std::vector<std::string>& header, const std::string& where) {
    Columns columns{header.size(), 0, 0, std::nullopt};
    std::optional<std::size_t> value;
    std::optional<std::size_t> accuracy;
    for (std::size_t k = 0; k < header.size(); ++k) {
        // Points at the position that this heading fills. One already filled means a repeated
        // heading. The header "accuracy,value" gives accuracy 0 and value 1.
        std::optional<std::size_t>* slot = header[k] == "value"      ? &value
                                           : header[k] == "accuracy" ? &accuracy
                                           : header[k] == "name"     ? &columns.name
                                                                     : nullptr;
        if (slot == nullptr)
            throw CampaignError(where + ": unknown column '" + header[k] + "' (the columns are value, accuracy, name)");
        if (*slot) throw CampaignError(where + ": column '" + header[k] + "' twice");
        *slot = k;
    }
    if (!value || !accuracy)
        throw CampaignError(where + ": expected a header naming the columns value and accuracy (name optional)");
    columns.value = *value;
    columns.accuracy = *accuracy;
    return columns;
}

NamedTarget target_of(const std::vector<std::string>& fields, const Columns& columns, const std::string& where) {
    // Must come before the look-ups below: the positions are all less than the header's count, so
    // equal counts keep them in range.
    if (fields.size() != columns.count)
        throw CampaignError(where + ": " + std::to_string(fields.size()) + " fields, the header has " +
                            std::to_string(columns.count));
    NamedTarget named{checked_target(fields[columns.value], fields[columns.accuracy], where), ""};
    if (columns.name) named.name = fields[*columns.name];
    // Unsigned, because bytes of UTF-8 letters could be negative as plain char and would then fall
    // below 0x20.
    for (unsigned char c : named.name)
        if (c < 0x20 || c == 0x7f) throw CampaignError(where + ": the name holds a control character");
    return named;
}

}  // namespace

std::vector<NamedTarget> read_targets_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CampaignError("can't read the targets file " + file.string());
    std::vector<NamedTarget> targets;
    std::optional<Columns> columns;
    std::string line;
    // Blank lines are counted too, so the number in a message is the line's place in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        // Left in place, the mark would become part of the first heading, which would then match
        // no column.
        if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);  // a spreadsheet's byte order mark
        // Binary mode can leave the "\r" of a CRLF ending, so a line holding just that is blank
        // too.
        if (trimmed(line).empty() || trimmed(line) == "\r") continue;
        const std::string where = file.string() + ":" + std::to_string(number);
        if (!columns)
            columns = columns_of(trimmed_fields(line), where);
        else
            targets.push_back(target_of(trimmed_fields(line), *columns, where));
    }
    // Reached by an empty file and by one with only a header.
    if (targets.empty()) throw CampaignError(file.string() + ": no targets");
    return targets;
}

std::vector<NamedTarget> merge_targets(const std::vector<NamedTarget>& targets, std::vector<std::string>& merged) {
    std::vector<NamedTarget> unique;
    for (const NamedTarget& named : targets) {
        bool repeated = false;
        // Compares with the kept targets only, by reference so that a kept one can still gain a
        // name.
        for (NamedTarget& kept : unique) {
            if (!same_search(kept.target, named.target)) continue;
            repeated = true;
            // The first name that isn't empty wins: repeats named "", "A" and "B" end up as "A".
            if (kept.name.empty()) kept.name = named.name;
            merged.push_back(named.target.value + " within " + named.target.accuracy + " is the same search as " +
                             kept.target.value + " within " + kept.target.accuracy + "; merged");
            break;
        }
        if (!repeated) unique.push_back(named);
    }
    return unique;
}

}  // namespace pelmora::campaign
