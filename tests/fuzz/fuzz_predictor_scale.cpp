// The project predictor's reader of "spec1.t1".
#include "network/network_files.hpp"
#include "problem/input_error.hpp"
#include "fuzz_support.hpp"

using namespace pelmora;
using namespace pelmora::network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so that one in-memory file serves every input of the process instead of a new
    // descriptor each time.
    static pelmora::fuzz::MemoryFile scale_file("spec1.t1");
    const std::string text = pelmora::fuzz::text_of(data, size);
    try {
        const PropertyScale scale = read_scale(scale_file.text(text));
        pelmora::fuzz::require(scale.inputs >= 1, "a network has inputs");
        pelmora::fuzz::require(scale.low != scale.high, "the output bounds differ");
    } catch (const InputError& rejected) {
        // The message must hold no line end, hence false. Exceptions of other types are not caught
        // and end the run as a crash.
        pelmora::fuzz::require_clear_message(rejected.what(), false);
    }
    return 0;
}
