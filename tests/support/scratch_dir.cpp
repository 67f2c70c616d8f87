#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "problem/values_table.hpp"

namespace pelmora::testing {

ScratchDir::ScratchDir() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelmora-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directories(work());
    std::filesystem::create_directories(result_dir());
    std::filesystem::current_path(work());
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::permissions(root_ / "work", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

Console::Console(LineFilter keep) : keep_(std::move(keep)) {
    cookie_io_functions_t functions{};
    functions.write = write_to;
    file_ = ::fopencookie(this, "w", functions);
    if (!file_) throw std::runtime_error("fopencookie failed");
}

Console::~Console() { std::fclose(file_); }

std::string Console::text() {
    std::fflush(file_);
    return kept_;
}

ssize_t Console::write_to(void* console, const char* data, std::size_t size) {
    static_cast<Console*>(console)->take(std::string_view(data, size));
    return static_cast<ssize_t>(size);
}

void Console::take(std::string_view data) {
    if (!keep_) {
        kept_.append(data);
        return;
    }
    for (std::size_t end = data.find('\n'); end != std::string_view::npos; end = data.find('\n')) {
        partial_.append(data.substr(0, end));
        if (keep_(partial_)) kept_.append(partial_).append("\n");
        partial_.clear();
        data.remove_prefix(end + 1);
    }
    partial_.append(data);
}

std::string fatal_message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "(no error)";
}

std::function<long()> scripted(std::vector<long> values) {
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

TableState::TableState(const Variant& variant, const std::string& values_text,
                       FakeCommittee committee_)
    : committee(std::move(committee_)), state(variant, committee, console.stream()) {
    const std::vector<TableRow> rows = parse_values(values_text);
    state.NUM = static_cast<int>(rows.size());
    state.SIZE = optimised_rows(rows);
    state.allocate();
    store_rows(state, rows);
}

}  // namespace pelmora::testing
