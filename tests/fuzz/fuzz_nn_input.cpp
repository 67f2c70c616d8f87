// The reader of "nn-input": it either rejects the text with one message or
// yields two finite numbers.
#include <cmath>

#include "fuzz_support.hpp"
#include "problem/input_error.hpp"
#include "problem/target.hpp"

using namespace pelmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const Target target = parse_nn_input(fuzz::text_of(data, size));
        fuzz::require(std::isfinite(target.value) && std::isfinite(target.accuracy),
                      "both targets are finite");
    } catch (const InputError& rejected) {
        fuzz::require_clear_message(rejected.what(), false);
    }
    return 0;
}
