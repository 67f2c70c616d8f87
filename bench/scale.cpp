// Scale of pelmora's start-up: a table of many optimised rows, and a huge
// values file on a single line. Each case runs a pelmora binary in a fresh
// working directory with no predictor on the search path, so the run ends at
// its first evaluation ("can't start the predictor") right after the count
// pass, the table read and the initial populations. Wall time and peak
// resident memory (wait4) are reported; with a second binary given, both run
// side by side and the ratios are printed.
//   pelmora_scale WORK_DIR PELMORA [REFERENCE_PELMORA]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A run slower than this is stopped and reported as such.
constexpr std::chrono::seconds time_limit{300};

struct Measured {
    double seconds = 0.0;
    long peak_kib = 0;
    bool finished = false;  // ended by itself within the limit
    std::string ending;     // the last line of its console
};

std::string last_line(const fs::path& log) {
    std::ifstream in(log);
    std::string line;
    std::string last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

// Runs the program in dir with a search path that has ls but no predictor,
// its console to a file.
Measured measure(const std::string& program, const fs::path& dir) {
    const fs::path log = dir / "console.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string empty_path = "PATH=" + (dir / "no-predictor").string();
    fs::create_directories(dir / "no-predictor");
    std::error_code exists;
    fs::create_symlink("/bin/ls", dir / "no-predictor" / "ls", exists);
    std::vector<char*> env{const_cast<char*>(empty_path.c_str()), const_cast<char*>("LC_ALL=C"), nullptr};
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    const auto cwd = fs::current_path();
    fs::current_path(dir);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int rc = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), env.data());
    fs::current_path(cwd);
    posix_spawn_file_actions_destroy(&actions);
    Measured m;
    if (rc != 0) return m;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t got = ::wait4(child, &status, WNOHANG, &usage);
        if (got == child) break;
        if (std::chrono::steady_clock::now() - start > time_limit) {
            ::kill(child, SIGKILL);
            ::wait4(child, &status, 0, &usage);
            break;
        }
        ::usleep(2000);
    }
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peak_kib = usage.ru_maxrss;
    m.finished = WIFEXITED(status);
    m.ending = last_line(log);
    return m;
}

void write_common(const fs::path& dir) {
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "gacode" / "unnormalise");
    std::ofstream(dir / "work" / "nn-input") << "100 0.05\n";
    std::ofstream(dir / "work" / "_waf") << "unused\n";
}

// n optimised rows, one to a line.
fs::path optimised_table(const fs::path& root, int n) {
    const fs::path dir = root / ("rows-" + std::to_string(n));
    write_common(dir);
    std::ofstream values(dir / "work" / "values");
    values << "name x flag fixed low high\n";
    for (int r = 0; r < n; ++r) values << "E" << r << " 0 1 0 0 100\n";
    return dir / "work";
}

// One optimised row, then fixed rows on the same line up to the size.
fs::path single_line_table(const fs::path& root, std::uintmax_t bytes) {
    const fs::path dir = root / "single-line";
    write_common(dir);
    std::ofstream values(dir / "work" / "values");
    values << "name x flag fixed low high\nA 0 1 0 0 100";
    std::uintmax_t written = 40;
    for (long r = 0; written < bytes; ++r) {
        const std::string row = " b" + std::to_string(r % 1000) + " 0 0 0 0 1";
        values << row;
        written += row.size();
    }
    values << "\n";
    return dir / "work";
}

void print(const char* label, const Measured& m, std::uintmax_t input_bytes) {
    std::printf("  %-10s %9.3f s %s  peak %8ld KiB  %5.1f x input   last line: %s\n", label, m.seconds,
                m.finished ? "        " : "(killed)", m.peak_kib,
                1024.0 * static_cast<double>(m.peak_kib) / static_cast<double>(input_bytes), m.ending.c_str());
}

void compare(const std::vector<std::string>& programs, const fs::path& work) {
    const std::uintmax_t input = fs::file_size(work / "values");
    std::vector<Measured> ms;
    for (std::size_t p = 0; p < programs.size(); ++p) {
        ms.push_back(measure(programs[p], work));
        print(p == 0 ? "measured" : "reference", ms.back(), input);
    }
    if (ms.size() == 2 && ms[0].seconds > 0 && ms[0].peak_kib > 0)
        std::printf("  reference / measured: time %.1f%s, peak memory %.2f\n", ms[1].seconds / ms[0].seconds,
                    ms[1].finished ? "" : " at least", static_cast<double>(ms[1].peak_kib) / static_cast<double>(ms[0].peak_kib));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pelmora_scale WORK_DIR PELMORA [REFERENCE_PELMORA]\n");
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<std::string> programs{argv[2]};
    if (argc > 3) programs.emplace_back(argv[3]);
    for (const int n : {20, 1000, 10000, 30000, 100000}) {
        std::printf("%d optimised rows, one to a line\n", n);
        compare(programs, optimised_table(root, n));
        std::fflush(stdout);
    }
    std::printf("a 50 MB values file on a single line (one optimised row, then fixed rows)\n");
    compare(programs, single_line_table(root, 50'000'000));
    return 0;
}
