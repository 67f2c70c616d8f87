#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "predictor/committee.hpp"
#include "base/state.hpp"

namespace pelmora::testing {

// A fresh working directory "work" with "../gacode/unnormalise" beside it;
// the test runs inside it and the previous directory is restored afterwards.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path work() const { return root_ / "work"; }
    std::filesystem::path result_dir() const { return root_ / "gacode" / "unnormalise"; }

private:
    std::filesystem::path previous_;
    std::filesystem::path root_;
};

void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);
std::vector<std::string> lines_of(const std::string& text);
// Occurrences of part in text.
int count_of(const std::string& text, const std::string& part);

// Console output captured in memory. With a line filter only the whole
// lines that it accepts are kept, so that runs of thousands of generations
// need little memory.
class Console {
public:
    using LineFilter = std::function<bool(std::string_view line)>;
    explicit Console(LineFilter keep = nullptr);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    std::FILE* stream() const { return file_; }
    // What was kept; a kept line with its line end.
    std::string text();

private:
    static ssize_t write_to(void* console, const char* data, std::size_t size);
    void take(std::string_view data);

    LineFilter keep_;
    std::string partial_;
    std::string kept_;
    std::FILE* file_ = nullptr;
};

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

    std::vector<std::string> list_members() override {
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

// A state with the table already in memory, for tests of single operations.
struct TableState {
    TableState(const Variant& variant, const std::string& values_text,
               FakeCommittee committee_ = constant_committee(1.0F, 1.0F));
    FakeCommittee committee;
    Console console;
    State state;
};

}  // namespace pelmora::testing
