#pragma once

#include <string>
#include <vector>

#include "problem/text_file.hpp"  // csv_field

namespace pelmora::tools {

// A comma separated table (RFC 4180): a header line, then records of as many
// fields as the header. Quoted fields may hold commas, line breaks and doubled
// quotes; a UTF-8 byte-order mark and CRLF line ends are accepted.
struct CsvTable {
    std::string path;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> records;
    std::vector<int> lines;  // the line each record starts on, for messages

    // The column's index; throws InputError naming the columns that exist.
    std::size_t column(const std::string& name) const;
};

// Throws InputError "PATH:LINE: ..." for a malformed table.
CsvTable parse_csv(const std::string& text, const std::string& path);
CsvTable read_csv(const std::string& path);

// A field without the spaces and tabs around it.
std::string trimmed(const std::string& text);

}  // namespace pelmora::tools
