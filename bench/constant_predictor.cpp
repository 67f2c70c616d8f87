// The cheapest committee member there can be: it ignores its arguments and
// "norm_test.in" and leaves a constant prediction and error bar in "_out".
// It is linked statically so that starting it costs as little as possible,
// which makes the system's own share of a run as visible as possible.
#include <fcntl.h>
#include <unistd.h>

int main() {
    static const char answer[] = "1.000000 0.500000\n";
    const int fd = ::open("_out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 2;
    const auto length = static_cast<ssize_t>(sizeof answer - 1);
    const bool written = ::write(fd, answer, sizeof answer - 1) == length;
    return ::close(fd) == 0 && written ? 0 : 2;
}
