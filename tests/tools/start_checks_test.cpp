// What pelmora-run tells on standard error before and during a run that
// would otherwise show only in the console log: warnings about what will
// fail, the console's error lines, and why a member left no answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/child.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmora::testing;

// A small problem for the test predictor: its answers depend on the inputs.
void write_problem(const fs::path& work, const std::string& nn_input = "100 0.01\n") {
    write_file(work / "values", "name x flag fixed low high\nA 0 1 0 0 40\nB 0 1 0 0 40\nT 0 1 0 700 900\n");
    write_file(work / "nn-input", nn_input);
    write_file(work / "spec1.t1", "scale\n");
    write_file(work / "_waf", "linear 100 5 40 -30 10\n");
    write_file(work / "_waf.lu", "lu\n");
    write_file(work / "_wbf", "const 104 6\n");
    write_file(work / "_wbf.lu", "lu\n");
}

// The high-entropy alloy example for the project's predictor.
void copy_example(const fs::path& work) {
    for (const auto& entry : fs::directory_iterator(HEA_EXAMPLE_DIR))
        if (entry.path().filename() != "README.md") fs::copy_file(entry.path(), work / entry.path().filename());
}

Outcome pelmora_run(const std::vector<std::string>& arguments, std::vector<std::string> path_front) {
    std::vector<std::string> argv{program_path("pelmora-run").string(), "--seed", "1", "--short", "--no-progress"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_to_end({.argv = argv, .path_front = std::move(path_front)});
}

std::string project_predictor_dir() { return fs::path(GENERATE44_PATH).parent_path().string(); }

TEST(StartChecks, EachWarningNamesWhatWouldFailLater) {
    const std::string prefix = "pelmora-run: warning: ";
    struct Case {
        const char* what;
        std::function<void(const ScratchDir&)> change;
        std::vector<std::string> arguments;
        bool project_predictor;
        std::string warning;  // part of the warning line; empty: no warning at all
    };
    const std::vector<Case> cases = {
        {"no result folder", [](const ScratchDir& d) { fs::remove_all(d.root() / "gacode"); }, {}, false,
         "/gacode/unnormalise): the run goes on, but writes no nn-output_b; make it to keep the results"},
        {"values missing", [](const ScratchDir& d) { fs::remove(d.work() / "values"); }, {}, false,
         "can't read values: No such file or directory; the run will end at its start"},
        {"nn-input missing", [](const ScratchDir& d) { fs::remove(d.work() / "nn-input"); }, {}, false,
         "can't read nn-input: No such file or directory; the run will end at its start"},
        {"accuracy 1", [](const ScratchDir& d) { write_file(d.work() / "nn-input", "100 1\n"); }, {}, false,
         "nn-input: a wanted accuracy of 1 means 100 %; the accuracy is a fraction (0.01 is 1 %), so nearly any "
         "composition meets it\n"},
        {"accuracy 0.5", [](const ScratchDir& d) { write_file(d.work() / "nn-input", "100 0.5\n"); }, {}, false,
         "nn-input: a wanted accuracy of 0.5 means 50 %"},
        {"accuracy 0.49", [](const ScratchDir& d) { write_file(d.work() / "nn-input", "100 0.49\n"); }, {}, false, ""},
        {"batch with another predictor", nullptr, {"--batch"}, false, "is not the project's predictor: --batch needs"},
        {"a member without its .lu", [](const ScratchDir& d) { fs::remove(d.work() / "_wcf.lu"); }, {}, true,
         "_wcf has no _wcf.lu beside it; the project's predictor (and --in-process) reads it"},
        {"in-process, a member without its .lu", [](const ScratchDir& d) { fs::remove(d.work() / "_wbf.lu"); },
         {"--in-process"}, true, "_wbf has no _wbf.lu beside it"},
        {"no spec1.t1", [](const ScratchDir& d) { fs::remove(d.work() / "spec1.t1"); }, {}, true,
         "there is no spec1.t1 here"},
        {"the example as it is", nullptr, {}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        if (c.project_predictor) copy_example(dir.work());
        else write_problem(dir.work());
        if (c.change) c.change(dir);
        const Outcome run = pelmora_run(c.arguments, {c.project_predictor ? project_predictor_dir()
                                                                           : test_predictor_dir().string()});
        EXPECT_FALSE(run.hung);
        if (c.warning.empty()) {
            EXPECT_EQ(run.err.find(prefix), std::string::npos) << run.err;
            EXPECT_EQ(run.status, 0) << run.err;
        } else {
            int found = 0;
            for (const std::string& line : lines_of(run.err))
                if (line.starts_with(prefix) && (line + "\n").find(c.warning) != std::string::npos) ++found;
            EXPECT_EQ(found, 1) << run.err;
        }
    }
}

TEST(StartChecks, PredictorMissingFromThePath) {
    ScratchDir dir;
    if (pelmora::find_on_search_path("generate44", std::getenv("PATH"), dir.root()).error == 0)
        GTEST_SKIP() << "a generate44 is on this machine's search path";
    write_problem(dir.work());
    const Outcome run = pelmora_run({}, {});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("pelmora-run: warning: no generate44 on PATH (No such file or directory; PATH is "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("pelmora-run: error: can't start the predictor generate44: No such file or directory\n"),
              std::string::npos)
        << run.err;

    // Evaluated in-process, the committee needs no predictor.
    ScratchDir example;
    copy_example(example.work());
    const Outcome in_process = pelmora_run({"--in-process"}, {});
    EXPECT_EQ(in_process.status, 0) << in_process.err;
    EXPECT_EQ(in_process.err.find("warning"), std::string::npos) << in_process.err;
}

// Without the result folder the run goes on as pelmora's does, console for
// console; standard error says so once before the run and repeats the
// console's error line once, not after every generation.
TEST(ConsoleErrors, AreRepeatedOnStandardErrorOnce) {
    ScratchDir serial;
    write_problem(serial.work());
    fs::remove_all(serial.root() / "gacode");
    const Outcome expected = run_to_end(
        {.argv = {program_path("pelmora").string()}, .path_front = {test_predictor_dir().string()}, .clock = 1});
    ASSERT_EQ(expected.status, 0) << expected.err;

    ScratchDir dir;
    write_problem(dir.work());
    fs::remove_all(dir.root() / "gacode");
    const Outcome run = pelmora_run({}, {test_predictor_dir().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected.out);
    const std::string error = "error: can't write \"../gacode/unnormalise/nn-output_b\": No such file or directory; skipped\n";
    EXPECT_EQ(count_of(run.out, error), 3);  // after each generation
    EXPECT_EQ(count_of(run.err, "pelmora-run: " + error), 1) << run.err;
    EXPECT_EQ(count_of(run.err, "pelmora-run: warning: there is no folder ../gacode/unnormalise"), 1) << run.err;
}

// A member that leaves no answer in its worker folder: the console says what
// the programs say, standard error names the member, the folder and what the
// predictor wrote on its standard error, and suggests --link. In batch mode
// the predictor's own error line is the reason.
TEST(ConsoleErrors, MemberWithoutAnswerIsExplained) {
    ScratchDir dir;
    copy_example(dir.work());
    fs::remove(dir.work() / "_wcf.lu");
    const Outcome run = pelmora_run({"--jobs", "2"}, {project_predictor_dir()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with("\nCan't read _out stage 1\n")) << run.out.substr(run.out.size() - 200);
    const std::string folder = (dir.work() / ".pelmora-run" / "jobs").string() + "/";
    EXPECT_NE(run.err.find("pelmora-run: Can't read _out stage 1: _wcf left no _out in its worker folder " + folder),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(" (exit status 1)\npelmora-run: the predictor's standard error ended with:\n"
                           "pelmora-run:   generate44: _wcf.lu: cannot read: No such file or directory\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("name every other file the predictor reads with --link NAME (for example --link values)"),
              std::string::npos);
    EXPECT_EQ(count_of(run.err, "generate44: "), 1) << "the predictor's words are quoted, not also passed on";

    const Outcome batch = pelmora_run({"--jobs", "2", "--batch"}, {project_predictor_dir()});
    EXPECT_EQ(batch.status, 1);
    const std::string reason =
        "error: the batch predictor for _wcf reported an error: _wcf.lu: cannot read: No such file or directory\n";
    EXPECT_TRUE(batch.out.ends_with(reason)) << batch.out.substr(batch.out.size() - 200);
    EXPECT_NE(batch.err.find("pelmora-run: " + reason), std::string::npos) << batch.err;
}

// A predictor that reads a file of the working directory finds it in the
// worker folder only when --link names it.
TEST(ConsoleErrors, FileThePredictorReadsNeedsALink) {
    ScratchDir dir;
    write_problem(dir.work());
    write_file(dir.work() / "_wbf", "file answers\n");
    write_file(dir.work() / "answers", "103 4\n");
    const Outcome without = pelmora_run({}, {test_predictor_dir().string()});
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.err.find("pelmora-run: Can't read _out stage 1: _wbf left no _out in its worker folder "),
              std::string::npos)
        << without.err;
    EXPECT_NE(without.err.find("(exit status 0)\npelmora-run: the predictor wrote nothing on standard error\n"),
              std::string::npos)
        << without.err;
    EXPECT_NE(without.err.find("--link NAME"), std::string::npos);
    const Outcome with = pelmora_run({"--link", "answers"}, {test_predictor_dir().string()});
    EXPECT_EQ(with.status, 0) << with.err;
}

}  // namespace
