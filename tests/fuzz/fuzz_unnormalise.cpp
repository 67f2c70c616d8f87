// The unnormalisation tool's readers of "values" and "nn-output_b", and the
// two layouts it prints the compositions in.
#include <fuzzer/FuzzedDataProvider.h>

#include "common/input_error.hpp"
#include "fuzz_support.hpp"
#include "unnormalise/composition_table.hpp"

using namespace pelmora::tools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static pelmora::fuzz::MemoryFile values("values");
    static pelmora::fuzz::MemoryFile result("nn-output_b");
    FuzzedDataProvider input(data, size);
    const std::string values_text = input.ConsumeRandomLengthString();
    const std::string result_text = input.ConsumeRemainingBytesAsString();
    try {
        const ValuesTable table = read_values_table(values.text(values_text));
        std::vector<Composition> compositions;
        for (const ResultBlock& block : read_result_blocks(result.text(result_text), table)) {
            pelmora::fuzz::require(block.normalised.size() == table.rows.size(), "one value per row");
            compositions.push_back(unnormalise(table, block));
        }
        format_aligned(table, compositions);
        format_csv(table, compositions);
    } catch (const InputError& rejected) {
        pelmora::fuzz::require_clear_message(rejected.what(), false);
    }
    return 0;
}
