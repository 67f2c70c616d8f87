#include "session/console_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace pelmora {
namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every frame of a zstd file, decompressed one after the other; fails the
// test on a cut or broken frame.
std::string decompressed(const std::string& compressed) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    std::string text;
    std::string piece(1 << 16, '\0');
    ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
    std::size_t left = 0;
    while (in.pos < in.size) {
        ZSTD_outBuffer out{piece.data(), piece.size(), 0};
        left = ZSTD_decompressStream(context, &out, &in);
        if (ZSTD_isError(left)) {
            ADD_FAILURE() << ZSTD_getErrorName(left);
            break;
        }
        text.append(piece.data(), out.pos);
    }
    EXPECT_EQ(left, 0U) << "the file ends inside a frame";
    ZSTD_freeDCtx(context);
    return text;
}

// Equal texts, or where they part (a console's text is too long to print).
::testing::AssertionResult same_text(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    const auto parted = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << "; they differ from byte " << (parted.first - got.begin());
}

// Lines of a console: many repeats, as a run's console has.
std::string lines(int from, int count) {
    std::string text;
    char line[96];
    for (int i = from; i < from + count; ++i) {
        std::snprintf(line, sizeof line, "res%d err%d %f %f\nIndices 0 %d\n", i % 7, i % 7, 900.0 + i % 13 * 0.25,
                      i % 5 * 1.5, i % 60);
        text += line;
    }
    return text;
}

class CompressedConsole : public ::testing::TestWithParam<bool> {
protected:
    // ctest runs the cases at the same time: a file each.
    std::string path = ::testing::TempDir() + "console_file_test." + std::to_string(::getpid()) + ".zst";
    void TearDown() override { std::remove(path.c_str()); }
    int open_file() { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }
};

// After each end_frame() the file decompresses to exactly the text settled
// before it, whether the text was compressed in the run's thread or aside,
// in small pieces or past stdio's buffer, the queue's wake-up size and its
// limit (12 MB at once).
TEST_P(CompressedConsole, FileHoldsExactlyTheSettledTextAtEachFrameEnd) {
    ConsoleFile console(open_file(), true, true, GetParam());
    std::string settled;
    const int pieces[] = {3, 1, 40000, 0, 25, 300000, 7};
    int from = 0;
    for (int count : pieces) {
        const std::string text = lines(from, count);
        from += count;
        std::fputs(text.c_str(), console.stream());
        console.settle();
        settled += text;
        // Written but not settled: must not reach the frame that ends next.
        std::fputs("unsettled\n", console.stream());
        EXPECT_TRUE(console.end_frame()) << "after " << count << " lines";
        EXPECT_FALSE(console.end_frame()) << "a second end with nothing settled in between";
        ASSERT_TRUE(console.healthy());
        EXPECT_EQ(console.held_back(), 0U);
        EXPECT_TRUE(same_text(decompressed(file_text(path)), settled)) << "after " << count << " lines";
        console.settle();
        settled += "unsettled\n";
    }
    console.finish();
    EXPECT_TRUE(same_text(decompressed(file_text(path)), settled));
}

// A write that fails is reported at the frame's end and sticks.
TEST_P(CompressedConsole, FullDeviceIsReportedAtTheFrameEnd) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ConsoleFile console(fd, true, true, GetParam());
    std::fputs(lines(0, 2000).c_str(), console.stream());
    console.settle();
    EXPECT_TRUE(console.healthy());
    EXPECT_TRUE(console.end_frame());
    EXPECT_FALSE(console.healthy());
    EXPECT_EQ(console.error(), ENOSPC);
    std::fputs("more\n", console.stream());
    console.finish();
    EXPECT_EQ(console.error(), ENOSPC);
}

INSTANTIATE_TEST_SUITE_P(InlineAndAside, CompressedConsole, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Aside" : "Inline"; });

// A console left open with text handed on still ends with all of it: the
// destructor waits for the compressing thread.
TEST(CompressedConsoleEnd, DestructorWritesEverythingSettledAndUnsettled) {
    const std::string path = ::testing::TempDir() + "console_file_end." + std::to_string(::getpid()) + ".zst";
    const std::string text = lines(0, 90000);
    {
        ConsoleFile console(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), true, true, true);
        std::fputs(text.c_str(), console.stream());
        console.settle();
        std::fputs("last\n", console.stream());
    }
    EXPECT_TRUE(same_text(decompressed(file_text(path)), text + "last\n"));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace pelmora
