#pragma once

#include <functional>
#include <string>
#include <vector>

#include "predictor/committee.hpp"

namespace pelmora::testing {

// The message of the FatalError that action throws, or "(no error)".
std::string fatal_message_of(const std::function<void()>& action);

// Draws a fixed list of values; running past its end fails the test.
std::function<long()> scripted(std::vector<long> values);

// Answers every member in-process from the chromosome being evaluated.
class FakeCommittee : public CommitteeBackend {
public:
    using Rule = std::function<Answer(const std::string& member, int evaluation)>;
    explicit FakeCommittee(std::vector<std::string> members, Rule rule)
        : members_(std::move(members)), rule_(std::move(rule)) {}

    const std::vector<std::string>& list_members() override {
        ++evaluations;
        return members_;
    }
    Answer run_member(const std::string& member, int number) override {
        numbers.push_back(number);
        return rule_(member, evaluations);
    }

    int evaluations = 0;
    std::vector<int> numbers;

private:
    std::vector<std::string> members_;
    Rule rule_;
};

// Answers every member with the same prediction and error bar.
FakeCommittee constant_committee(float prediction, float error_bar);

}  // namespace pelmora::testing
