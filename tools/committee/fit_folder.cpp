#include "committee/fit_folder.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/input_error.hpp"
#include "common/replace_file.hpp"

namespace pelmora::tools {

namespace fs = std::filesystem;

bool made_by_fit(const std::string& name) {
    for (const char* file : {"spec1.t1", "values", "nn-input", "training.csv", "fit.csv", "report.txt", "parity.svg"})
        if (name == file) return true;
    // A member _waf ... _wzf or its factor.
    const std::string member = name.ends_with(".lu") ? name.substr(0, name.size() - 3) : name;
    return member.size() == 4 && member.starts_with("_w") && member[2] >= 'a' && member[2] <= 'z' && member[3] == 'f';
}

namespace {

void check_out_folder(const fs::path& out, bool force) {
    std::error_code error;
    if (!fs::exists(out, error)) return;
    if (!fs::is_directory(out, error)) fail_in(out.string(), "exists and is not a folder");
    if (force) return;
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        if (!made_by_fit(name))
            fail_in(out.string(), "holds \"" + name + "\", which a fit did not make; give --force to write into it anyway");
    }
}

fs::path temporary_beside(const fs::path& out) {
    fs::path absolute = fs::absolute(out).lexically_normal();
    if (!absolute.has_filename()) absolute = absolute.parent_path();
    std::string name = ".";
    name += absolute.filename().string();
    name += ".fit-";
    name += std::to_string(::getpid());
    return absolute.parent_path() / name;
}

}  // namespace

FitFolder::FitFolder(std::string out, bool force) : out_(std::move(out)) {
    check_out_folder(out_, force);
    const fs::path temporary = temporary_beside(out_);
    fs::remove_all(temporary);
    std::error_code error;
    if (!fs::create_directory(temporary, error))
        fail_in(temporary.string(), "cannot make the folder: " + error.message());
    temporary_ = temporary.string();
}

FitFolder::~FitFolder() {
    std::error_code ignored;
    if (!committed_) fs::remove_all(temporary_, ignored);
}

void FitFolder::write(const std::string& name, const std::string& text) {
    replace_file(temporary_ + "/" + name, text);
    written_.push_back(name);
}

void FitFolder::commit() {
    std::error_code error;
    if (!fs::exists(out_, error)) {
        fs::rename(temporary_, out_);
        committed_ = true;
        return;
    }
    // Fit files of an earlier fit that this one does not write (more members then).
    for (const auto& entry : fs::directory_iterator(out_)) {
        const std::string name = entry.path().filename().string();
        if (made_by_fit(name) && std::find(written_.begin(), written_.end(), name) == written_.end())
            fs::remove(entry.path());
    }
    for (const auto& name : written_) fs::rename(temporary_ + "/" + name, out_ + "/" + name);
    fs::remove(temporary_);
    committed_ = true;
}

}  // namespace pelmora::tools
