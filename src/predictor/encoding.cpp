#include "predictor/encoding.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "base/normalised_units.hpp"
#include "problem/tracked_elements.hpp"

namespace pelmora {

void write_input_vector(const State& s, std::FILE* out) {
    TrackedElements tracked;
    int cursor = 0;
    for (int r = 0; r < s.NUM; ++r) {
        float* record = tracked.slot_for(s.name[r]);
        double line = 0.0;
        if (s.v[r] == 1) {
            const float gene = s.w1[cursor++];
            line = gene;
            if (record) *record = static_cast<float>(real_value(gene, s.low[r], s.high[r]));
        } else if (s.v[r] == 0) {
            line = normalised(s.f[r], s.low[r], s.high[r]);
            if (record) *record = s.f[r];
        } else {
            line = normalised(tracked.ratio(), s.low[r], s.high[r]);
        }
        std::fprintf(out, "%f\n", line);
    }
}

// The file is rewritten in place and then cut to its new length instead of
// being truncated to zero first: truncating a file to zero makes the file
// system start writeback when it is closed, which costs more than the
// predictor run on a fast committee.
void write_norm_test_in(const State& s) {
    const int fd = ::open("norm_test.in", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw FatalError("Can't write norm_test.in\n");
    std::FILE* file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        throw FatalError("Can't write norm_test.in\n");
    }
    write_input_vector(s, file);
    std::fputs("\n", file);
    bool written = std::fflush(file) == 0;
    const long length = std::ftell(file);
    written = written && length >= 0 && ::ftruncate(fd, length) == 0;
    written = std::fclose(file) == 0 && written;
    if (!written) throw FatalError("Can't write norm_test.in\n");
}

}  // namespace pelmora
