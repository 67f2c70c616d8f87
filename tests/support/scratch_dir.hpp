#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace pelmora::testing
