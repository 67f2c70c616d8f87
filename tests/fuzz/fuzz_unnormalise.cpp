// The unnormalisation tool's readers of "values" and "nn-output_b", and the
// two layouts it prints the compositions in.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"
#include "problem/input_error.hpp"
#include "report/composition_table.hpp"

using namespace pelmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static pelmora::fuzz::MemoryFile values("values");
    static pelmora::fuzz::MemoryFile result("nn-output_b");
    FuzzedDataProvider input(data, size);
    // The fuzzer's single input is split in two: this string stops at a backslash followed by
    // another character, or at the end of the data, and the rest becomes the result file, possibly
    // empty.
    const std::string values_text = input.ConsumeRandomLengthString();
    const std::string result_text = input.ConsumeRemainingBytesAsString();
    try {
        const ValuesTable table = read_values_table(values.text(values_text));
        // The blocks are read against the table, so a rejected table ends the input before the
        // result file is looked at.
        const auto blocks = read_result_blocks(result.text(result_text), table);
        for (const ResultBlock& block : blocks)
            pelmora::fuzz::require(block.normalised.size() == table.rows.size(), "one value per row");
        const Units units = units_of_table(table);
        const auto compositions = distinct_compositions(table, units, blocks);
        // The returned layouts are dropped: running both formatters is the test, with crashes and
        // sanitizer reports as the failures.
        format_aligned(table, units, compositions);
        format_csv(table, units, compositions);
    } catch (const InputError& rejected) {
        pelmora::fuzz::require_clear_message(rejected.what(), false);
    }
    return 0;
}
