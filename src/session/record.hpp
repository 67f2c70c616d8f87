#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/state.hpp"

namespace pelmora {

// The convergence record: a CSV file (RFC 4180) with one row per generation.
// Rows are kept until write_out(), so that the file only ever holds whole
// rows (a write per generation cost a long run more than the rows).
class Record {
public:
    // A fresh record with its header line, written at once.
    Record(const std::string& path, int pops);
    // The record of a resumed run, cut back to length bytes first.
    Record(const std::string& path, std::int64_t length);
    // Writes the rows kept (a failure goes unseen: call write_out() first).
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    void add_row(const State& s, int generation, double seconds);
    // Writes the rows kept; throws SessionError with the cause when it can't.
    void write_out();
    // The record's length with the rows kept.
    std::int64_t length() const { return length_; }

private:
    bool write_kept();

    std::string path_;
    std::FILE* file_ = nullptr;
    std::string kept_;
    std::int64_t length_ = 0;
};

// The header line, CRLF included. Records written before the column of
// member answers computed had its name from the files mode, predictor_runs
// (a resumed run keeps its record's header).
enum class RecordHeader { current, before_member_answers };
std::string record_header(int pops, RecordHeader form = RecordHeader::current);

}  // namespace pelmora
