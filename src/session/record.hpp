#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/state.hpp"

namespace pelmora {

// The convergence record: a CSV file (RFC 4180) with one row per generation,
// flushed row by row.
class Record {
public:
    // A fresh record with its header line.
    Record(const std::string& path, int pops);
    // The record of a resumed run, cut back to length bytes first.
    Record(const std::string& path, std::int64_t length);
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // Throws SessionError with the cause when the row can't be written.
    void add_row(const State& s, int generation, double seconds);
    std::int64_t length() const;

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

// The header line, CRLF included.
std::string record_header(int pops);

}  // namespace pelmora
