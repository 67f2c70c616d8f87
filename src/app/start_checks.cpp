#include "app/start_checks.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/child.hpp"
#include "base/version.hpp"
#include "problem/input_error.hpp"
#include "problem/target.hpp"
#include "problem/text_file.hpp"

namespace fs = std::filesystem;

namespace pelmora {
namespace {

constexpr const char* result_folder = "../gacode/unnormalise";
constexpr const char* predictor = "generate44";

std::string result_folder_warning() {
    std::error_code error;
    const fs::path where = fs::weakly_canonical(fs::absolute(result_folder), error);
    const std::string named = std::string(result_folder) + " (" + where.string() + ")";
    const std::string goes_on = ": the run goes on, but writes no nn-output_b";
    if (!fs::is_directory(result_folder, error)) return "there is no folder " + named + goes_on + "; make it to keep the results";
    if (::access(result_folder, W_OK | X_OK) != 0)
        return "can't write into " + named + ": " + std::strerror(errno) + goes_on;
    return {};
}

std::string unreadable_warning(const char* name) {
    try {
        if (read_text_file(name, 1)) return {};
        return std::string("can't read ") + name + ": " + std::strerror(errno) + "; the run will end at its start";
    } catch (const FatalError& fault) {  // not a regular file
        std::string text = fault.what();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text + "; the run will end at its start";
    }
}

std::string nn_input_accuracy_warning() {
    const auto text = read_text_file("nn-input");
    if (!text) return {};
    try {
        const std::string warning = accuracy_warning(parse_nn_input(*text).accuracy);
        return warning.empty() ? warning : "nn-input: " + warning;
    } catch (const InputError&) {
        return {};  // the run says what is wrong with it
    }
}

// Whether the program is the project's own predictor: asked for its version
// in an empty scratch folder, so that whatever it is, it can touch no file of
// the run; it gets two seconds.
bool is_project_predictor(const std::string& program) {
    char scratch[] = "/tmp/pelmora-run-check.XXXXXX";
    if (!::mkdtemp(scratch)) return false;
    const std::string answer = std::string(scratch) + "/answer";
    ChildLaunch launch;
    launch.argv = {predictor, "--version"};
    launch.program = program;
    launch.folder = scratch;
    launch.in = ChildStream::null();
    launch.out = ChildStream::file(answer);
    launch.err = ChildStream::null();
    launch.own_group = true;
    pid_t pid = -1;
    bool ours = false;
    if (start_child(launch, pid) == 0) {
        const auto end = wait_child_within(pid, std::chrono::seconds(2));
        if (!end) {
            ::kill(-pid, SIGKILL);
            wait_child(pid);
        }
        const auto text = read_text_file(answer.c_str(), 200);
        ours = end && end->succeeded() && text && *text == std::string(predictor) + " " + version + "\n";
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return ours;
}

// The weight files _w*f of the current folder.
std::vector<std::string> weight_files() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(".", error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= 3 && name.starts_with("_w") && name.ends_with("f") && entry.is_regular_file(error))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void add_companion_warnings(std::vector<std::string>& warnings) {
    const std::string ends = "; the project's predictor (and --in-process) reads it, so the run will end at that member's first evaluation";
    std::error_code error;
    if (!fs::is_regular_file("spec1.t1", error))
        warnings.push_back("there is no spec1.t1 here; the project's predictor (and --in-process) reads it, so the run will end at the "
                           "first evaluation");
    for (const std::string& name : weight_files())
        if (!fs::is_regular_file(name + ".lu", error)) warnings.push_back(name + " has no " + name + ".lu beside it" + ends);
}

void add_predictor_warnings(const StartCheck& check, std::vector<std::string>& warnings) {
    if (check.in_process) {
        add_companion_warnings(warnings);
        return;
    }
    const ProgramLookup found = find_on_path(predictor);
    if (found.error != 0) {
        const char* path = std::getenv("PATH");
        warnings.push_back(std::string("no ") + predictor + " on PATH (" + std::strerror(found.error) + "; PATH is " +
                           (path ? path : "not set") +
                           "): the first evaluation will fail; put the predictor's folder first on PATH "
                           "(the project's is build/predictor)");
        return;
    }
    if (is_project_predictor(found.path)) {
        add_companion_warnings(warnings);
        return;
    }
    if (check.batch)
        warnings.push_back(found.path + " is not the project's predictor: --batch needs one that answers input "
                                        "vectors on standard input (docs/predictor-formats.md, batch mode); one "
                                        "that does not ends the run at its first evaluation");
}

}  // namespace

std::string accuracy_warning(double accuracy) {
    if (!(accuracy >= 0.5)) return {};
    char text[200];
    std::snprintf(text, sizeof text,
                  "a wanted accuracy of %g means %g %%; the accuracy is a fraction (0.01 is 1 %%), so nearly any "
                  "composition meets it",
                  accuracy, accuracy * 100);
    return text;
}

std::vector<std::string> start_warnings(const StartCheck& check) {
    std::vector<std::string> warnings;
    for (std::string warning : {result_folder_warning(), unreadable_warning("values"), unreadable_warning("nn-input"),
                                nn_input_accuracy_warning()})
        if (!warning.empty()) warnings.push_back(std::move(warning));
    add_predictor_warnings(check, warnings);
    return warnings;
}

}  // namespace pelmora
