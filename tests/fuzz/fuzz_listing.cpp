// The reader of the committee listing: every non-empty line is one member,
// in order, whatever bytes the names hold.
#include "fuzz_support.hpp"
#include "predictor/external_committee.hpp"

using namespace pelmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string listing = fuzz::text_of(data, size);
    const std::vector<std::string> names = listed_names(listing);
    std::string joined;
    for (const std::string& name : names) {
        fuzz::require(!name.empty(), "no member has an empty name");
        fuzz::require(name.find('\n') == std::string::npos, "a name is one line");
        joined += name;
    }
    std::string expected = listing;
    std::erase(expected, '\n');
    fuzz::require(joined == expected, "the names are the listing's lines, none lost");
    return 0;
}
