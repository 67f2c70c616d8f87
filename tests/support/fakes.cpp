/*
 * Supplies tests with a committee of fixed answers, a scripted source of numbers and the text of
 * an expected error.
 */
#include "support/fakes.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace pelmora::testing {

std::string fatal_message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "(no error)";
}

std::function<long()> scripted(std::vector<long> values) {
    // Copying a std::function copies its captures, so the position is shared to let copies
    // continue one sequence instead of starting again.
    auto next = std::make_shared<std::size_t>(0);
    return [values = std::move(values), next]() -> long {
        if (*next >= values.size()) {
            ADD_FAILURE() << "drew more than the " << values.size() << " scripted values";
            return 0;
        }
        return values[(*next)++];
    };
}

FakeCommittee constant_committee(float prediction, float error_bar) {
    return FakeCommittee({"_waf"}, [=](const std::string&, int) { return Answer{prediction, error_bar}; });
}

}  // namespace pelmora::testing
