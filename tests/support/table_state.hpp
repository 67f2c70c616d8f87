#pragma once

#include <string>

#include "base/state.hpp"
#include "support/console.hpp"
#include "support/fakes.hpp"

namespace pelmora::testing {

// A state with the table already in memory, for tests of single operations.
struct TableState {
    TableState(const Variant& variant, const std::string& values_text,
               FakeCommittee committee_ = constant_committee(1.0F, 1.0F));
    FakeCommittee committee;
    Console console;
    State state;
};

}  // namespace pelmora::testing
