// The console's "%f" and "%d" without printf: byte for byte printf's, on the
// edges and on a wide sample of single-precision values (every exponent).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "base/fixed_text.hpp"

namespace pelmora {
namespace {

std::string printf_fixed(double value) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}

std::string fixed(double value) {
    std::string text;
    append_fixed(text, value);
    return text;
}

TEST(FixedText, EdgesAsPrintfWritesThem) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const float largest = std::numeric_limits<float>::max();
    const double edges[] = {nan, -nan, inf, -inf, 0.0, -0.0, -1e-9, 1e-9,
                            0.0000005, -0.0000005, 0.0078125,  // a tie at the sixth decimal
                            0.0000015, 2.5, 1e15, largest, -largest, std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 4294967296.0};
    for (double value : edges) EXPECT_EQ(fixed(value), printf_fixed(value)) << printf_fixed(value);
    EXPECT_EQ(fixed(-nan), "-nan");
    EXPECT_EQ(fixed(-0.0), "-0.000000");
}

// Random bit patterns cover every exponent of a float; the values the
// console prints are floats widened to double, and doubles near them.
TEST(FixedText, WideSampleOfFloatsAsPrintfWritesThem) {
    std::mt19937 bits(20261224);
    for (int k = 0; k < 200000; ++k) {
        const std::uint32_t pattern = bits();
        float single;
        std::memcpy(&single, &pattern, sizeof single);
        const double widened = single;
        ASSERT_EQ(fixed(widened), printf_fixed(widened)) << pattern;
        const double near = widened * (1.0 + 1e-12);
        ASSERT_EQ(fixed(near), printf_fixed(near)) << pattern;
    }
    // Values of the size the console shows most: scores, predictions, genes.
    std::uniform_real_distribution<double> moderate(-2000.0, 2000.0);
    for (int k = 0; k < 200000; ++k) {
        const double value = static_cast<float>(moderate(bits));
        ASSERT_EQ(fixed(value), printf_fixed(value));
    }
}

TEST(FixedText, IntegersAndLinesAsPrintfWritesThem) {
    for (long value : {0L, 7L, -1L, 2147483647L, -2147483648L}) {
        std::string text;
        append_int(text, value);
        EXPECT_EQ(text, std::to_string(value));
    }
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&bytes, &size);
    ASSERT_NE(out, nullptr);
    TextLine line;
    (line << "res" << 3 << " err" << 3 << " " << 1.5 << "\n").write_to(out);
    (line << "Indices " << 0 << " " << 19 << "\n").write_to(out);
    std::fclose(out);
    EXPECT_EQ(std::string(bytes, size), "res3 err3 1.500000\nIndices 0 19\n");
    std::free(bytes);
}

}  // namespace
}  // namespace pelmora
