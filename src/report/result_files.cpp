#include "report/result_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fixed_text.hpp"
#include "base/replaced_file.hpp"
#include "predictor/committee.hpp"
#include "predictor/encoding.hpp"

namespace pelmora {
namespace {

// The console's message for a file that could not be written, told on as an
// error line too.
void skip_unwritable(const State& s, const char* path) { s.console_error(report_unwritable(s.out, path)); }

}  // namespace

// The leading BEST_POP chromosomes of every population, each as its input
// vector followed by its prediction and the upper end of its error bar: the
// result file's text and each snapshot's.
std::string result_file_text(State& s) {
    std::string text;
    for (int p = 0; p < s.variant.POPS; ++p) {
        for (int c = 0; c < s.variant.BEST_POP; ++c) {
            apply(s, p, c);
            text += input_vector_text(s, s.w1.data());
            append_fixed(text, s.result(p, c));
            text += ' ';
            append_fixed(text, s.result(p, c) + s.error(p, c));
            text += "  \n";
        }
    }
    return text;
}

bool write_result_text(State& s, const std::string& text) {
    errno = replace_file(result_file_path, text);
    if (errno == 0) return true;
    skip_unwritable(s, result_file_path);
    return false;
}

void write_result_file(State& s) {
    if (s.keep_result_file)
        s.keep_result_file(s, result_file_text(s));
    else
        write_result_text(s, result_file_text(s));
}

// A snapshot is appended whole or not at all: when a write fails part-way
// (a full disk), the file is cut back to its length before the append, so
// later snapshots never land behind a cut block.
void write_snapshot(State& s) {
    const int fd = ::open(snapshot_file_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    struct stat before {};
    std::FILE* file = fd >= 0 && ::fstat(fd, &before) == 0 ? ::fdopen(fd, "a") : nullptr;
    if (!file) {
        const int cause = errno;
        if (fd >= 0) ::close(fd);
        errno = cause;
        skip_unwritable(s, snapshot_file_path);
        return;
    }
    const std::string blocks = result_file_text(s);
    const bool written = std::fwrite(blocks.data(), 1, blocks.size(), file) == blocks.size() && std::fflush(file) == 0 && std::ferror(file) == 0;
    const int cause = errno;
    if (!written) static_cast<void>(::ftruncate(fd, before.st_size));
    const bool closed = std::fclose(file) == 0;
    if (!written) errno = cause;
    if (!written || !closed) skip_unwritable(s, snapshot_file_path);
}

void write_score_listing(State& s) {
    ReplacedFile file(score_file_path);
    std::FILE* listing = file.stream();
    if (!listing) skip_unwritable(s, score_file_path);
    for (int p = 0; p < s.variant.POPS; ++p) {
        for (int c = 0; c < s.variant.CHROMOS; ++c) {
            if (listing)
                std::fprintf(listing, "Score for score_T_298 pop %d gene %d is %f \n", p, c,
                             s.score(p, c));
            std::fprintf(s.out, "scores for score_T_298 pop %d chromo %d id %f \n", p, c,
                         s.score(p, c));
        }
    }
    if (!listing) return;
    if (file.commit())
        std::fputs("\n Scores printed to 'scores'\n\n", s.out);
    else
        skip_unwritable(s, score_file_path);
}

}  // namespace pelmora
