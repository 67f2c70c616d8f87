// The reader of a member's "_out": it either rejects the text with one
// message or yields the two numbers it begins with.
#include "fuzz_support.hpp"
#include "predictor/external_committee.hpp"

using namespace pelmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        parse_answer(fuzz::text_of(data, size), "_waf");
    } catch (const FatalError& rejected) {
        fuzz::require_clear_message(rejected.what());
    }
    return 0;
}
