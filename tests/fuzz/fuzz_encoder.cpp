// The input encoding of a parsed table and arbitrary genes: exactly one
// "%f" line per table row, an optimised row's line being its gene unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "fuzz_support.hpp"
#include "predictor/committee.hpp"
#include "predictor/encoding.hpp"
#include "problem/values_table.hpp"

using namespace pelmora;

namespace {

// The encoder never asks the committee anything.
class NoCommittee : public CommitteeBackend {
public:
    // Aborting turns any call from the encoder into a crash that the fuzzer reports.
    const std::vector<std::string>& list_members() override { std::abort(); }
    Answer run_member(const std::string&, int) override { std::abort(); }
};

std::string encoded(const State& s) {
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* out = ::open_memstream(&buffer, &length);
    fuzz::require(out != nullptr, "open_memstream works");
    write_input_vector(s, out);
    // Closing flushes the stream and settles buffer and length, so the copy has to come after it;
    // the buffer is malloc'ed and is freed here.
    std::fclose(out);
    std::string text(buffer, length);
    std::free(buffer);
    return text;
}

std::string line_of(double value) {
    // The longest finite double takes 309 digits before the point; with sign, point, six decimals,
    // newline and terminator that is 319 bytes.
    char line[512];
    std::snprintf(line, sizeof line, "%f\n", value);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<TableRow> rows;
    try {
        rows = parse_values(input.ConsumeRandomLengthString());
    } catch (const FatalError&) {
        return 0;
    }
    NoCommittee committee;
    State s(pelmora_variant, committee, nullptr);
    s.NUM = static_cast<int>(rows.size());
    s.SIZE = optimised_rows(rows);
    s.allocate();
    store_rows(s, rows);
    for (float& gene : s.w1) {
        // Raw bits also reach NaN, infinities and denormals; once the input is used up, the
        // remaining genes are 0.
        const auto bits = input.ConsumeIntegral<std::uint32_t>();
        std::memcpy(&gene, &bits, sizeof gene);
    }

    const std::string text = encoded(s);
    std::size_t start = 0;
    int gene = 0;
    for (const TableRow& row : rows) {
        const std::size_t end = text.find('\n', start);
        fuzz::require(end != std::string::npos, "one line per row");
        // The gene index moves only on optimised rows: with v of 0, 1, 0, 1 the second row takes
        // w1[0] and the fourth w1[1].
        if (row.v == 1)
            fuzz::require(text.compare(start, end + 1 - start, line_of(s.w1[gene++])) == 0,
                          "an optimised row's line is its gene");
        start = end + 1;
    }
    // With no rows, start is still 0, so the text must be empty.
    fuzz::require(start == text.size(), "nothing after the last row");
    return 0;
}
