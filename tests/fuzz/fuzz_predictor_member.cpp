// The project predictor's readers of a weight file and its ".lu" factor
// file, for a network of 1 to 16 inputs. A member they accept is evaluated
// once, so that a shape the readers let through but the network cannot use
// shows up as a sanitizer report.
#include <fuzzer/FuzzedDataProvider.h>

#include "network/network_files.hpp"
#include "problem/input_error.hpp"
#include "fuzz_support.hpp"

using namespace pelmora;
using namespace pelmora::network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static pelmora::fuzz::MemoryFile weights("_waf");
    static pelmora::fuzz::MemoryFile factor("_waf.lu");
    FuzzedDataProvider input(data, size);
    PropertyScale scale;
    scale.inputs = input.ConsumeIntegralInRange<std::size_t>(1, 16);
    scale.low = 100;
    scale.high = 1100;
    const std::string weight_text = input.ConsumeRandomLengthString();
    const std::string factor_text = input.ConsumeRemainingBytesAsString();
    Member member;
    try {
        member = read_member(weights.text(weight_text), factor.text(factor_text), scale);
    } catch (const InputError& rejected) {
        pelmora::fuzz::require_clear_message(rejected.what(), false);
        return 0;
    }
    pelmora::fuzz::require(member.noise >= 0, "the noise level is not negative");
    evaluate(scale, member, std::vector<double>(scale.inputs, 0.25));
    return 0;
}
