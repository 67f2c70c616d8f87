#include "predictor/encoding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fixed_text.hpp"
#include "base/normalised_units.hpp"
#include "problem/tracked_elements.hpp"

namespace pelmora {

namespace {

void append_input_vector_text(std::string& text, const State& s, const float* genes) {
    TrackedElements tracked;
    int cursor = 0;
    for (int r = 0; r < s.NUM; ++r) {
        float* record = tracked.slot_for(s.name[r]);
        double line = 0.0;
        if (s.v[r] == 1) {
            const float gene = genes[cursor++];
            line = gene;
            if (record) *record = static_cast<float>(real_value(gene, s.low[r], s.high[r]));
        } else if (s.v[r] == 0) {
            line = normalised(s.f[r], s.low[r], s.high[r]);
            if (record) *record = s.f[r];
        } else {
            line = normalised(tracked.ratio(), s.low[r], s.high[r]);
        }
        append_fixed(text, line);
        text += '\n';
    }
}

}  // namespace

std::string input_vector_text(const State& s, const float* genes) {
    std::string text;
    append_input_vector_text(text, s, genes);
    return text;
}

void append_norm_test_in_text(std::string& text, const State& s, const float* genes) {
    append_input_vector_text(text, s, genes);
    text += '\n';
}

std::string norm_test_in_text(const State& s, const float* genes) {
    std::string text;
    append_norm_test_in_text(text, s, genes);
    return text;
}

void write_input_vector(const State& s, std::FILE* out) {
    std::fputs(input_vector_text(s, s.w1.data()).c_str(), out);
}

// The file is rewritten in place and then cut to its new length instead of
// being truncated to zero first: truncating a file to zero makes the file
// system start writeback when it is closed, which costs more than the
// predictor run on a fast committee. It is cut only when it was longer: a
// cut costs a journalled inode update even when nothing is cut off, several
// times the fstat that tells.
bool rewrite_in_place(const char* path, const std::string& bytes) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat info {};
    const bool written = rewrite_open_file(fd, bytes, ::fstat(fd, &info) == 0 ? info.st_size : -1);
    return ::close(fd) == 0 && written;
}

bool rewrite_open_file(int fd, const std::string& bytes, off_t old_size) {
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else
            written = n < 0 && errno == EINTR;
    }
    const auto size = static_cast<off_t>(bytes.size());
    return written && (old_size >= 0 && old_size <= size ? true : ::ftruncate(fd, size) == 0);
}

void write_norm_test_in(const State& s) {
    if (!rewrite_in_place("norm_test.in", norm_test_in_text(s, s.w1.data())))
        throw FatalError("Can't write norm_test.in\n");
}

}  // namespace pelmora
