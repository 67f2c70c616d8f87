// pelmora-run's own files under faults: a second run in the same folder,
// writes that fail, a console that fails and is resumed, options that make no
// sense and names that try to get out of where they belong.
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>
#include <map>
#include <memory>
#include <thread>

#include "fault_fixture.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* file_too_large = "25";  // SIGXFSZ: ignored, so a write past the limit fails with EFBIG

class RunFaults : public FaultTest {
protected:
    // pelmora-run --short --seed 3 and the arguments, started through the
    // words already in the launch (a launcher and its options).
    Launch pelmora_run(const std::vector<std::string>& arguments, Launch launch = {}) const {
        launch = prepared("pelmora-run", std::move(launch));
        launch.argv.insert(launch.argv.end(), {"--short", "--seed", "3"});
        launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
        return launch;
    }
    Outcome run_pelmora_run(const std::vector<std::string>& arguments, Launch launch = {}) const {
        return run_to_end(pelmora_run(arguments, std::move(launch)));
    }
    // The launcher with SIGXFSZ ignored and a file size limit.
    static Launch size_limited(std::size_t bytes) {
        return {.argv = {launcher_path().string(), "--ignore-signal", file_too_large, "--file-size-limit",
                         std::to_string(bytes)}};
    }
};

// While a run waits for its predictors, a second run in the same folder is
// refused with the first one's process id, and leaves its worker folders
// alone: the first run ends as if it had been alone.
TEST_F(RunFaults, SecondRunInTheSameFolderIsRefused) {
    const fs::path hold = dir.root() / "hold";
    write_file(hold, "");
    const fs::path held = dir.root() / "held";
    write_predictor_script(held, "while [ -e '" + hold.string() + "' ]; do sleep 0.02; done\nexec '" +
                                     (test_predictor_dir() / "generate44").string() + "' \"$@\"\n");
    Program first(pelmora_run({"--jobs", "2"}, {.path_front = {held.string()}, .deadline = std::chrono::seconds(60)}));
    // Released on every way out of the test, so that the first run ends.
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> release(&hold, [](const fs::path* p) {
        std::error_code ignored;
        fs::remove(*p, ignored);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(".pelmora-run/jobs/1/norm_test.in") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(".pelmora-run/jobs/1/norm_test.in")) << "the first run never reached its predictors";

    const Outcome second = run_pelmora_run({});
    EXPECT_EQ(second.status, 1);
    const std::string named = "another pelmora-run (process ";
    const std::size_t at = second.err.find(named);
    ASSERT_NE(at, std::string::npos) << second.err;
    const long pid = std::strtol(second.err.c_str() + at + named.size(), nullptr, 10);
    EXPECT_NE(read_file("/proc/" + std::to_string(pid) + "/cmdline").find("pelmora-run"), std::string::npos)
        << "process " << pid << " is not the first run";
    EXPECT_TRUE(fs::exists(".pelmora-run/jobs/1/norm_test.in"));

    fs::remove(hold);
    const Outcome ended = first.finish();
    EXPECT_FALSE(ended.hung);
    EXPECT_EQ(ended.status, 0) << ended.err;
    expect_complete_results();
}

// The first write that fails ends the run with its own cause, status 1,
// right away: the search does not go on writing nothing.
TEST_F(RunFaults, FailedWritesEndTheRunWithTheirCause) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Launch launch;
        const char* message;
    };
    fs::create_symlink("/dev/full", "full.csv");
    fs::create_symlink("/dev/full", "full.log");
    fs::create_symlink("/dev/full", "full.zst");
    // Room for the record's header, not for its first row.
    const std::size_t header = std::string("generation,score_pop0,score_pop1,best_score,best_prediction,best_error,"
                                           "target_score,target_value,evaluations,cache_answers,member_answers,"
                                           "seconds\r\n")
                                   .size();
    const std::vector<Case> cases = {
        {"record on a full disk", {"--record", "full.csv"}, {}, "can't write the record \"full.csv\": No space left on device"},
        {"log on a full disk", {"--log", "full.log"}, {}, "can't write the log \"full.log\": No space left on device"},
        {"compressed log on a full disk", {"--log", "full.zst"}, {}, "can't write the log \"full.zst\": No space left on device"},
        {"record row past the size limit", {"--record", "r.csv"}, size_limited(header + 10),
         "can't write the record \"r.csv\": File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = run_pelmora_run(c.arguments, c.launch);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(count_of(run.err, "pelmora-run: can't write"), 1) << run.err;
        EXPECT_NE(run.err.find(std::string("pelmora-run: ") + c.message + "\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("done!"), std::string::npos) << "the run went on to its end";
    }
}

// The log fills up in the second generation. No checkpoint is written once
// the console has a gap, so a resume with room again cuts the log back to
// the last whole checkpoint and ends with the console of a run in one go.
TEST_F(RunFaults, ConsoleThatFailedIsNeverCheckpointed) {
    const Outcome whole = run_pelmora_run({"--log", "whole.log", "--checkpoint", "whole.ck", "--checkpoint-every", "0"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string console = read_file("whole.log");
    const std::size_t limit = console.size() * 3 / 4;  // past the first generation, before the last
    ASSERT_GT(limit, read_file("whole.ck").size() * 4);

    const Outcome failed = run_pelmora_run(
        {"--log", "log", "--checkpoint", "ck", "--checkpoint-every", "0", "--record", "r.csv"}, size_limited(limit));
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("pelmora-run: can't write the log \"log\": File too large\n"), std::string::npos)
        << failed.err;
    const std::string checkpoint = read_file("ck");
    const std::size_t mark = checkpoint.find("\nconsole ");
    ASSERT_NE(mark, std::string::npos) << checkpoint;
    unsigned long long device = 0, inode = 0;
    long long length = -1;
    ASSERT_EQ(std::sscanf(checkpoint.c_str() + mark, "\nconsole %llu %llu %lld", &device, &inode, &length), 3);
    EXPECT_LT(length, static_cast<long long>(limit)) << "a checkpoint took the cut log for whole";
    EXPECT_EQ(console.substr(0, static_cast<std::size_t>(length)), read_file("log").substr(0, static_cast<std::size_t>(length)));

    Launch resume = prepared("pelmora-run");
    resume.argv.insert(resume.argv.end(), {"--resume", "ck"});
    const Outcome resumed = run_to_end(resume);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(read_file("log"), console);
    EXPECT_EQ(lines_of(read_file("r.csv")).size(), 4U);  // the header and three generations
}

// A small tmpfs of the test's own, unmounted at the end; none where the
// test may not mount one (it needs root or CAP_SYS_ADMIN).
class SmallDisk {
public:
    explicit SmallDisk(fs::path at) : at_(std::move(at)) {
        fs::create_directories(at_);
        if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0)
            refusal_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (refusal_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const std::string& refusal() const { return refusal_; }
    // Writes a file of zeros until the disk is full.
    void fill() const {
        std::FILE* filler = std::fopen((at_ / "filler").c_str(), "w");
        ASSERT_NE(filler, nullptr);
        const std::string block(4096, '\0');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        std::fclose(filler);
    }
    void empty() const { fs::remove(at_ / "filler"); }

private:
    fs::path at_;
    std::string refusal_;
};

// The predictor runs of generation 1, from a record.
long runs_up_to_generation_1(const std::string& record) {
    const std::vector<std::string> lines = lines_of(record);
    if (lines.size() < 2) return -1;
    const auto fields = [](std::string line) {
        std::vector<std::string> all;
        std::erase(line, '\r');
        for (std::size_t at = 0, comma = 0; comma != std::string::npos; at = comma + 1) {
            comma = line.find(',', at);
            all.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        }
        return all;
    };
    const std::vector<std::string> names = fields(lines[0]), values = fields(lines[1]);
    const auto at = std::find(names.begin(), names.end(), "member_answers");
    return at == names.end() ? -1 : std::stol(values.at(static_cast<std::size_t>(at - names.begin())));
}

// The disk under the checkpoint fills up in generation 2: the run ends with
// the real cause, the checkpoint of generation 1 stays whole, and a resume
// with room again ends with the console of a run in one go.
TEST_F(RunFaults, CheckpointOnAFullDiskKeepsTheLastOne) {
    const SmallDisk disk(dir.root() / "small");
    if (!disk.refusal().empty()) GTEST_SKIP() << "no full disk: can't mount a small tmpfs here (" << disk.refusal() << ")";
    const std::vector<std::string> checkpointed = {"--jobs", "1", "--checkpoint-every", "0", "--log"};
    std::vector<std::string> whole_run = checkpointed;
    whole_run.insert(whole_run.end(), {"whole.log", "--checkpoint", "whole.ck", "--record", "whole.csv"});
    ASSERT_EQ(run_pelmora_run(whole_run).status, 0);
    const long first_generation = runs_up_to_generation_1(read_file("whole.csv"));
    ASSERT_GT(first_generation, 0);

    // The first predictor run of generation 2 waits while the disk is filled.
    const fs::path count = dir.root() / "count", reached = dir.root() / "reached", hold = dir.root() / "hold";
    write_file(hold, "");
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> release(&hold, [](const fs::path* p) {
        std::error_code ignored;
        fs::remove(*p, ignored);
    });
    const fs::path gate = dir.root() / "gate";
    // Member runs only (four arguments), not a check of the predictor's version.
    write_predictor_script(gate, "if [ $# -eq 4 ]; then\n  n=$(($(cat '" + count.string() + "' 2>/dev/null || echo 0) + 1))\n"
                                 "  echo $n >'" + count.string() + "'\n  if [ $n -eq " +
                                     std::to_string(first_generation + 1) + " ]; then\n    touch '" + reached.string() +
                                     "'\n    while [ -e '" + hold.string() + "' ]; do sleep 0.02; done\n  fi\nfi\nexec '" +
                                     (test_predictor_dir() / "generate44").string() + "' \"$@\"\n");
    const std::string checkpoint = (dir.root() / "small" / "ck").string();
    std::vector<std::string> filling = checkpointed;
    filling.insert(filling.end(), {"log", "--checkpoint", checkpoint});
    Program run(pelmora_run(filling, {.path_front = {gate.string()}, .deadline = std::chrono::seconds(60)}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(reached) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(reached)) << "the run never reached generation 2";
    disk.fill();
    fs::remove(hold);
    const Outcome failed = run.finish();
    EXPECT_FALSE(failed.hung);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(count_of(failed.err, "pelmora-run: can't write"), 1) << failed.err;
    EXPECT_NE(failed.err.find("pelmora-run: can't write the checkpoint \"" + checkpoint +
                              "\": No space left on device\n"),
              std::string::npos)
        << failed.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.root() / "small")) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"ck", "filler"})) << "a temporary was left";

    disk.empty();
    Launch resume = prepared("pelmora-run");
    resume.argv.insert(resume.argv.end(), {"--resume", checkpoint});
    const Outcome resumed = run_to_end(resume);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("going on after generation 1\n"), std::string::npos) << resumed.err;
    EXPECT_EQ(read_file("log"), read_file("whole.log"));
    expect_complete_results();
}

// Times that are no numbers of seconds, --link names whose links would land
// outside the worker folders, and more batch predictors than the descriptor
// limit can serve: each is a usage error, and nothing runs.
TEST_F(RunFaults, SenselessOptionsAreUsageErrors) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--timeout", "nan"}, "--timeout: 'nan' is not a number above 0"},
        {{"--timeout", "inf"}, "--timeout: 'inf' is not a number above 0"},
        {{"--checkpoint-every", "nan"}, "--checkpoint-every: 'nan' is not a number of 0 or more"},
        {{"--link", "../../../outside"}, "--link: ../../../outside: a name may climb at most two folders"},
        {{"--link", "data/../../../../outside"}, "--link: data/../../../../outside: \"..\" may only lead the name"},
        {{"--link", ".."}, "--link: ..: the name of a file is needed"},
        {{"--batch", "--jobs", "100000"}, "--batch --jobs 100000: at most "},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        const Outcome run = run_pelmora_run(arguments, logged());
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.starts_with("pelmora-run: " + message)) << run.err;
        EXPECT_TRUE(run.err.ends_with("\nRun with --help for the options.\n")) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(calls_log()));
        EXPECT_FALSE(fs::exists("norm_test.in"));
    }
}

// "--link ../shared" for a predictor that reads "../shared": the link lies
// beside the worker folders inside ".pelmora-run" and leads where the name
// leads from the working directory. Nothing is linked outside.
TEST_F(RunFaults, LinksThatClimbStayInsideTheWorkerFolders) {
    write_file(dir.root() / "shared", "50 1\n");
    write_file("_waf", "file ../shared");
    const auto entries = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> around = entries(dir.root());
    const std::vector<std::string> here = entries(".");
    const Outcome run = run_pelmora_run({"--link", "../shared", "--jobs", "3"});
    ASSERT_EQ(run.status, 0) << run.err << tail_of(run.out);
    expect_complete_results();
    EXPECT_EQ(entries(dir.root()), around);
    std::vector<std::string> made = entries(".");
    std::erase_if(made, [](const std::string& name) {
        return name == "_out" || name == "norm_test.in" || name == "score_output";
    });
    EXPECT_EQ(made, here);
}

// A record named with quotes, or like gnuplot's command files ("<command"
// reads a command's output, "|command" writes into one), is drawn like any
// other file, and no command runs.
TEST_F(RunFaults, PlotTakesEveryFileNameAsAFileName) {
    ASSERT_EQ(run_pelmora_run({"--record", "a'''b.csv"}).status, 0);
    fs::copy_file("a'''b.csv", "<touch made-by-gnuplot");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a'''b.csv", "x'''y.svg"}, {"<touch made-by-gnuplot", "|touch made-by-gnuplot-too"}, {"a'''b.csv", "-"}};
    for (const auto& [record, svg] : cases) {
        SCOPED_TRACE(record + " -> " + svg);
        Launch plot = prepared("pelmora-run");
        plot.argv.insert(plot.argv.end(), {"plot", record, "-o", svg});
        const Outcome drawn = run_to_end(plot);
        EXPECT_EQ(drawn.status, 0) << drawn.err;
        EXPECT_NE(read_file(svg).find("<svg"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists("made-by-gnuplot"));
    EXPECT_FALSE(fs::exists("made-by-gnuplot-too"));
    EXPECT_FALSE(fs::exists("x'"));
}

}  // namespace
}  // namespace pelmora::testing
