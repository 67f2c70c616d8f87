// The cache kept in a database: a later run starts warm, a changed file gets
// new answers, runs may share it, and a file that is no database is refused
// and left as it was. A damaged stored answer is a miss and is replaced; a
// database that another process keeps locked never stalls a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "fast/fast_run.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::fast_tests {
namespace {

using testing::ScratchDir;

constexpr const char* table =
    "name x flag f low high\n"
    "C 0 0 0.05 0 0.1\n"
    "Ti 0 1 0 0 40\n"
    "Mn 0 1 0 0 100\n"
    "T 0 1 0 0 1\n";
constexpr long seed = 77;

// The first member answers from a file that only --link brings into the
// worker folders.
Problem linked_problem(const std::string& data) {
    return {table,
            "100 0.000001\n",
            {{"_waf", "file data.txt"}, {"_wbf", "linear 100 0.5 1 2 3 4"}},
            {{"data.txt", data}}};
}

// The predictor runs (member answers computed) of pelmora-run's closing
// line on standard error, or -1 when it has no such line.
long predictor_runs(const Result& r) {
    for (const std::string& line : testing::lines_of(r.run.err)) {
        long evaluations = 0, cached = 0, computed = 0;
        double seconds = 0.0;
        int end = 0;
        if (std::sscanf(line.c_str(), "pelmora-run: %ld evaluations, %ld cached, %ld member answers, %lf s%n",
                        &evaluations, &cached, &computed, &seconds, &end) == 4 &&
            static_cast<std::size_t>(end) == line.size())
            return computed;
    }
    return -1;
}

class CacheFile : public ::testing::Test {
protected:
    static testing::Launch launch(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--short", "--link", "data.txt"});
        return fast_launch(seed, arguments);
    }
    Result fast(const std::string& label, const Problem& problem, std::vector<std::string> arguments) {
        return run_in(lay_out(dir.root(), label, problem), launch(std::move(arguments)));
    }
    Result serial(const std::string& label, const Problem& problem) {
        return run_in(lay_out(dir.root(), label, problem), serial_launch("pelmora", seed));
    }

    ScratchDir dir;
    std::string db = (dir.root() / "answers.db").string();
};

TEST_F(CacheFile, LaterRunStartsWarmAndAChangedLinkedFileGetsNewAnswers) {
    const Problem first = linked_problem("100 0.5\n");
    const Result cold = fast("cold", first, {"--cache-file", db, "--jobs", "6"});
    expect_same(serial("serial", first), cold);
    EXPECT_GT(predictor_runs(cold), 0) << cold.run.err;

    // Again in the same folder: the same files, so every answer is stored.
    const std::filesystem::path work = dir.root() / "cold" / "work";
    const Result warm = run_in(work, launch({"--cache-file", db, "--jobs", "6"}));
    expect_same(cold, warm);
    EXPECT_EQ(predictor_runs(warm), 0) << warm.run.err;

    // The same names, another content: the stored answers must not be used.
    const Problem changed = linked_problem("101 0.25\n");
    testing::write_file(work / "data.txt", changed.more_files.at("data.txt"));
    const Result after_change = run_in(work, launch({"--cache-file", db}));
    expect_same(serial("serial-changed", changed), after_change);
    EXPECT_GT(predictor_runs(after_change), 0);
}

// A working directory whose committee files are symbolic links to those of
// another: the same files, so the same cache entries.
std::filesystem::path linked_copy(const std::filesystem::path& root, const std::string& label, const Problem& problem,
                                  const std::filesystem::path& original) {
    const std::filesystem::path work = lay_out(root, label, problem);
    for (const char* name : {"_waf", "_waf.lu", "_wbf", "_wbf.lu", "spec1.t1", "data.txt"}) {
        std::filesystem::remove(work / name);
        std::filesystem::create_symlink(original / name, work / name);
    }
    return work;
}

// Six runs start at once on a file that does not exist yet, so they race to
// create it and switch it to WAL; every one must get through.
TEST_F(CacheFile, RunsAtOnceShareOneFile) {
    const Problem problem = linked_problem("100 0.5\n");
    const Result alone = fast("alone", problem, {"--no-cache"});
    ASSERT_EQ(alone.run.status, 0) << alone.run.out.substr(0, 500);

    const std::filesystem::path a = lay_out(dir.root(), "a", problem);
    std::vector<std::filesystem::path> work{a};
    for (const char* name : {"b", "d", "e", "f", "g"}) work.push_back(linked_copy(dir.root(), name, problem, a));
    std::vector<std::unique_ptr<testing::Program>> runs;
    const std::filesystem::path previous = std::filesystem::current_path();
    for (const auto& w : work) {
        std::filesystem::current_path(w);
        runs.push_back(std::make_unique<testing::Program>(
            fast_launch(seed, {"--short", "--link", "data.txt", "--cache-file", db, "--jobs", "3"})));
    }
    std::filesystem::current_path(previous);
    for (auto& run : runs) {
        const testing::Outcome outcome = run->finish();
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_TRUE(outcome.out == alone.run.out);
    }
    // What both stored answers a third run on the same files.
    const Result third = run_in(linked_copy(dir.root(), "c", problem, a), launch({"--cache-file", db}));
    expect_same(alone, third);
    EXPECT_EQ(predictor_runs(third), 0) << third.run.err;
}

TEST_F(CacheFile, FileThatIsNoDatabaseIsRefusedAndLeftAsItWas) {
    const std::string text = "a list of answers, not a database\n";
    testing::write_file(db, text);
    const Result refused = fast("refused", linked_problem("100 0.5\n"), {"--cache-file", db});
    EXPECT_EQ(refused.run.status, 1);
    EXPECT_NE(refused.run.err.find("can't use the cache file " + db + ": file is not a database\n"), std::string::npos)
        << refused.run.err;
    EXPECT_EQ(refused.run.out, "");
    EXPECT_EQ(testing::read_file(db), text);
    EXPECT_FALSE(std::filesystem::exists(db + "-wal"));
}

// A connection of the test's own to the cache file.
class Connection {
public:
    explicit Connection(const std::string& file) { EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK); }
    ~Connection() { sqlite3_close(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    void exec(const char* statement) {
        EXPECT_EQ(sqlite3_exec(db_, statement, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    }

    // The answers stored, over all inputs: each entry of a row is the
    // member's number (8 bytes), the length of its "_out" (4) and the bytes.
    long answers() {
        sqlite3_stmt* rows = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, "SELECT answers FROM inputs", -1, &rows, nullptr), SQLITE_OK);
        long count = 0;
        while (sqlite3_step(rows) == SQLITE_ROW) {
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(rows, 0));
            const std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(rows, 0));
            for (std::size_t at = 0; at + 12 <= size; ++count) {
                std::uint32_t length = 0;
                std::memcpy(&length, bytes + at + 8, sizeof length);
                at += 12 + length;
            }
        }
        sqlite3_finalize(rows);
        return count;
    }

private:
    sqlite3* db_ = nullptr;
};

// A run stopped by a signal has written every answer it made, those of the
// batch that was not due yet too: a later run finds them.
TEST_F(CacheFile, StoppedRunLeavesEveryAnswerInTheFile) {
    const std::filesystem::path work = lay_out(dir.root(), "stopped", linked_problem("100 0.5\n"));
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(work);
    testing::Launch long_run = fast_launch(
        seed, {"--link", "data.txt", "--cache-file", db, "--record", "rows.csv", "--log", "console.txt"});
    long_run.deadline = std::chrono::seconds(30);
    testing::Program program(long_run);
    std::filesystem::current_path(previous);
    // Stopped once it has scored a generation (a header and a row); the
    // console goes to a file, so that nothing holds the run back.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (testing::count_of(testing::read_file(work / "rows.csv"), "\n") < 2 &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    program.signal(SIGTERM);
    const testing::Outcome outcome = program.finish();
    ASSERT_EQ(outcome.signal, SIGTERM) << outcome.err;
    const Result stopped{outcome, {}, false};
    ASSERT_GT(predictor_runs(stopped), 0) << outcome.err;
    EXPECT_EQ(Connection(db).answers(), predictor_runs(stopped));
}

// The predictor runs of each row of a record, from the last field but one.
std::vector<long> predictor_runs_by_generation(const std::string& record) {
    std::vector<long> runs;
    for (const std::string& line : testing::lines_of(record)) {
        const std::size_t last = line.rfind(','), before = line.rfind(',', last - 1);
        if (last == std::string::npos || before == std::string::npos || line.starts_with("generation")) continue;
        runs.push_back(std::stol(line.substr(before + 1, last - before - 1)));
    }
    return runs;
}

// A run killed with SIGKILL keeps in the file the answers of every
// generation it checkpointed: the answers are written before each
// checkpoint, not only about once a second.
TEST_F(CacheFile, KilledRunKeepsTheAnswersOfItsLastCheckpoint) {
    const std::filesystem::path work = lay_out(dir.root(), "killed", linked_problem("100 0.5\n"));
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(work);
    testing::Launch long_run = fast_launch(seed, {"--link", "data.txt", "--cache-file", db, "--record", "rows.csv",
                                                  "--log", "console.txt", "--checkpoint", "ck", "--checkpoint-every", "0"});
    long_run.deadline = std::chrono::seconds(180);
    testing::Program program(long_run);
    std::filesystem::current_path(previous);
    // Two generations recorded: the first one's checkpoint is on disk. A
    // sanitized run on a loaded machine takes more than 20 s to get there.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (predictor_runs_by_generation(testing::read_file(work / "rows.csv")).size() < 2 &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    program.signal(SIGKILL);
    const testing::Outcome outcome = program.finish();
    ASSERT_EQ(outcome.signal, SIGKILL) << outcome.err;
    const std::vector<long> runs = predictor_runs_by_generation(testing::read_file(work / "rows.csv"));
    ASSERT_GE(runs.size(), 2U);
    // The last row's checkpoint may not have been written yet.
    EXPECT_GE(Connection(db).answers(), runs[runs.size() - 2]);
}

// Each row's answers damaged in one way: an "_out" that is no answer (the
// first member's, and the others' missing), or entries cut short.
TEST_F(CacheFile, DamagedStoredAnswerIsAMissAndIsReplaced) {
    const struct {
        const char* damage;
        const char* message;
    } cases[] = {
        {"UPDATE inputs SET answers = x'010000000000000009000000' || CAST('no answer' AS BLOB)",
         "an answer that does not begin with two numbers"},
        {"UPDATE inputs SET answers = substr(answers, 1, length(answers) - 3)", "a row whose answers are cut or damaged"},
    };
    const Problem problem = linked_problem("100 0.5\n");
    const Result cold = fast("cold", problem, {"--cache-file", db});
    ASSERT_EQ(cold.run.status, 0) << cold.run.err;
    const std::filesystem::path work = dir.root() / "cold" / "work";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        Connection(db).exec(c.damage);
        const Result repaired = run_in(work, launch({"--cache-file", db}));
        expect_same(cold, repaired);
        EXPECT_GT(predictor_runs(repaired), 0);
        EXPECT_EQ(testing::count_of(repaired.run.err, "the cache file " + db + " holds " + c.message +
                                                          "; it is taken as missing and replaced\n"),
                  1)
            << repaired.run.err;

        const Result warm = run_in(work, launch({"--cache-file", db}));
        expect_same(cold, warm);
        EXPECT_EQ(predictor_runs(warm), 0) << warm.run.err;
        EXPECT_EQ(warm.run.err.find("cache file " + db), std::string::npos) << warm.run.err;
    }
}

// Another process holds the write lock for the whole run: the run keeps its
// new answers in memory, says so once, and goes on as without the file.
TEST_F(CacheFile, LockedDatabaseNeverStallsARun) {
    const Problem problem = linked_problem("100 0.5\n");
    ASSERT_EQ(fast("created", linked_problem("99 0.5\n"), {"--cache-file", db}).run.status, 0);
    Connection holder(db);
    holder.exec("BEGIN IMMEDIATE");
    testing::Launch locked = launch({"--cache-file", db});
    locked.deadline = std::chrono::seconds(60);  // below one wait of SQLite's own busy timeout per pass
    const Result run = run_in(lay_out(dir.root(), "locked", problem), locked);
    holder.exec("ROLLBACK");
    expect_same(fast("uncached", problem, {"--no-cache"}), run);
    EXPECT_EQ(testing::count_of(run.run.err, "the cache file " + db + " is locked by another process"), 1)
        << run.run.err;
}

// SIGTERM while another process holds the database's write lock ends the
// run at once, as it does any run: a long run, so that the signal finds it
// between its tries to write, or in one, and then its last try on the stop.
TEST_F(CacheFile, StopSignalEndsARunOnALockedDatabase) {
    ASSERT_EQ(fast("created", linked_problem("99 0.5\n"), {"--cache-file", db}).run.status, 0);
    Connection holder(db);
    holder.exec("BEGIN IMMEDIATE");
    const std::filesystem::path work = lay_out(dir.root(), "waiting", linked_problem("100 0.5\n"));
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(work);
    testing::Launch waiting = fast_launch(seed, {"--link", "data.txt", "--cache-file", db, "--log", "console.txt"});
    waiting.deadline = std::chrono::seconds(30);  // well below SQLite's own busy timeout of 60 s
    testing::Program program(waiting);
    std::filesystem::current_path(previous);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    program.signal(SIGTERM);
    const testing::Outcome outcome = program.finish();
    EXPECT_FALSE(outcome.hung);
    EXPECT_EQ(outcome.signal, SIGTERM) << outcome.err;
    holder.exec("ROLLBACK");
}

}  // namespace
}  // namespace pelmora::fast_tests
