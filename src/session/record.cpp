/*
 * Writes the convergence record: the header when the file is made, then one row per add_row(),
 * gathered in memory until write_out() or the destructor puts them in the file. length_ counts the
 * kept rows as well, so it is the file's length only once they are written; a resumed run passes
 * such a length back to have later rows cut off.
 */
#include "session/record.hpp"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "evolution/selection.hpp"
#include "session/session_error.hpp"

namespace pelmora {
namespace {

[[noreturn]] void fail(const std::string& path) {
    throw SessionError("can't write the record \"" + path + "\": " + std::strerror(errno));
}

}  // namespace

// add_row() writes its fields in this order and plot_script() counts columns by it, so the three
// must change together. The two forms differ in one name only, not in any position.
std::string record_header(int pops, RecordHeader form) {
    std::string header = "generation";
    for (int p = 0; p < pops; ++p) header += ",score_pop" + std::to_string(p);
    return header + ",best_score,best_prediction,best_error,target_score,target_value,evaluations,cache_answers," +
           (form == RecordHeader::current ? "member_answers" : "predictor_runs") + ",seconds\r\n";
}

Record::Record(const std::string& path, int pops) : path_(path), file_(std::fopen(path.c_str(), "we")) {
    const std::string header = record_header(pops);
    // Flushing the header here makes an unwritable file fail at the start of the run.
    if (!file_ || std::fputs(header.c_str(), file_) < 0 || std::fflush(file_) != 0) fail(path);
    length_ = static_cast<std::int64_t>(header.size());
}

Record::Record(const std::string& path, std::int64_t length)
    : path_(path), file_(std::fopen(path.c_str(), "r+e")), length_(length) {
    // "r+" neither creates nor empties the file and starts at its beginning, hence the seek to the
    // end after the cut.
    if (!file_ || ::ftruncate(fileno(file_), length) != 0 || std::fseek(file_, 0, SEEK_END) != 0) fail(path);
}

Record::~Record() {
    if (!file_) return;
    // Not write_out(), which throws: an exception leaving a destructor would end the program.
    write_kept();
    std::fclose(file_);
}

// Scores and predictions are single-precision values: 9 significant digits
// give them back exactly.
void Record::add_row(const State& s, int generation, double seconds) {
    const int b = best_pop(s);
    const std::size_t start = kept_.size();
    kept_ += std::to_string(generation);
    char field[256];
    for (int p = 0; p < s.variant.POPS; ++p) {
        std::snprintf(field, sizeof field, ",%.9g", s.score(p, 0));
        kept_ += field;
    }
    std::snprintf(field, sizeof field, ",%.9g,%.9g,%.9g,%.9g,%.9g,%" PRId32 ",%" PRId64 ",%" PRId64 ",%.3f\r\n",
                  s.score(b, 0), s.result(b, 0), s.error(b, 0), static_cast<double>(s.target_1),
                  static_cast<double>(s.target_0), s.e, s.counters.cache_answers, s.counters.predictor_runs, seconds);
    kept_ += field;
    // Adds only this row's bytes, as kept_ may hold earlier rows already counted.
    length_ += static_cast<std::int64_t>(kept_.size() - start);
}

void Record::write_out() {
    if (!write_kept()) fail(path_);
}

bool Record::write_kept() {
    if (kept_.empty()) return true;
    // fwrite() may only fill stdio's buffer; the flush brings a failure such as a full disk to
    // light here, while errno still tells its cause.
    const bool written = std::fwrite(kept_.data(), 1, kept_.size(), file_) == kept_.size() && std::fflush(file_) == 0;
    kept_.clear();
    return written;
}

}  // namespace pelmora
