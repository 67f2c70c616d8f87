/*
 * Splits one record into fields in a single pass over its characters.
 */
#include "campaign/csv.hpp"

namespace pelmora::campaign {

std::vector<std::string> split_csv_line(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    // A comma between quotes stays in its field: a,"b,c",d gives a, then b,c, then d.
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.push_back(field);
            field.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

}  // namespace pelmora::campaign
