// pelmora under valgrind's memcheck: no memory error and no leak in a
// complete run or on a fatal error path. Only pelmora itself is traced, not
// the shell, "ls" or the predictor it starts.
#include <chrono>
#include <cstdlib>

#include "fault_fixture.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

constexpr int memcheck_found_errors = 97;

fs::path on_search_path(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

struct MemcheckCase {
    const char* name;
    const char* member;  // "_waf" for the test predictor
    int status;
};

const MemcheckCase memcheck_cases[] = {
    {"CompleteRun", "linear 40 1 3 4 5 6 7 8", 0},
    {"FatalError", "none", 1},
};

void PrintTo(const MemcheckCase& c, std::ostream* os) { *os << c.name; }

class Memcheck : public FaultTest, public ::testing::WithParamInterface<MemcheckCase> {};

TEST_P(Memcheck, FindsNoErrorAndNoLeak) {
#ifdef PELMORA_FAULTS_SANITIZED
    GTEST_SKIP() << "valgrind cannot trace a program built with AddressSanitizer";
#endif
    const fs::path valgrind = on_search_path("valgrind");
    ASSERT_FALSE(valgrind.empty()) << "valgrind is not on PATH";
    write_file("_waf", GetParam().member);
    const fs::path log = dir.root() / "memcheck.log";
    Launch traced;
    traced.argv = {valgrind.string(), "--tool=memcheck", "--leak-check=full",
                   "--show-leak-kinds=definite,indirect,possible",
                   "--errors-for-leak-kinds=definite,indirect,possible",
                   "--error-exitcode=" + std::to_string(memcheck_found_errors),
                   "--trace-children=no", "--log-file=" + log.string()};
    // Traced, the run takes about 25 s alone but more than four minutes
    // beside the rest of the suite on a loaded machine.
    traced.deadline = std::chrono::seconds(800);
    const Outcome run = this->run("pelmora", traced);

    EXPECT_EQ(run.status, GetParam().status) << read_file(log);
    EXPECT_NE(read_file(log).find("ERROR SUMMARY: 0 errors"), std::string::npos) << read_file(log);
    if (GetParam().status == 0) {
        EXPECT_TRUE(run.out.ends_with(complete_run_ending));
        expect_complete_results();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, Memcheck, ::testing::ValuesIn(memcheck_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmora::testing
