// The project predictor's reader of "norm_test.in" for a network of 1 to 32
// inputs: it yields exactly that many finite numbers or rejects the file.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>

#include "network/network_files.hpp"
#include "problem/input_error.hpp"
#include "fuzz_support.hpp"

using namespace pelmora;
using namespace pelmora::network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static pelmora::fuzz::MemoryFile norm_test_in("norm_test.in");
    FuzzedDataProvider input(data, size);
    const auto expected = input.ConsumeIntegralInRange<std::size_t>(1, 32);
    try {
        const std::vector<double> inputs =
            read_input_vector(norm_test_in.text(input.ConsumeRemainingBytesAsString()), expected);
        pelmora::fuzz::require(inputs.size() == expected, "one number per input");
        for (double x : inputs) pelmora::fuzz::require(std::isfinite(x), "inputs are finite");
    } catch (const InputError& rejected) {
        pelmora::fuzz::require_clear_message(rejected.what(), false);
    }
    return 0;
}
