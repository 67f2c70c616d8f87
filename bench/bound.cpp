// A practical lower bound for a pelmora-run: the committee's arithmetic on
// each distinct input of a run, and the run's console bytes formatted with
// to_chars, each timed on its own (see "The committee in-process" in
// bench/README.md).
//   pelmora_bound evaluate CACHE_FILE FOLDER   the distinct inputs that a run with
//       --cache-file stored, each evaluated with every member of the committee
//       in FOLDER (spec1.t1, _w*f, _w*f.lu); reading and parsing are not timed
//   pelmora_bound format CONSOLE OUT           the console's text and numbers
//       written again to OUT; splitting it into pieces is not timed, and the
//       bytes written are checked to be the console's
//   pelmora_bound committee FOLDER MEMBERS ROWS SEED   a random committee of the
//       project's format with a table of ROWS optimised rows, for the scaling table
//   pelmora_bound predictor GENERATE44 FOLDER MEMBER COUNT   COUNT random input
//       vectors answered by "GENERATE44 --batch" for member MEMBER (_waf, ...) of
//       FOLDER, all its input there at once and numbered answers offered as
//       pelmora-run offers them: its processor time per answer against
//       network::evaluate alone, and its answers checked against it
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/fixed_text.hpp"
#include "network/network_files.hpp"
#include "problem/text_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmora;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time of this thread, in seconds.
double processor_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::vector<std::string> stored_inputs(const char* file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "pelmora_bound: can't open %s\n", file);
        std::exit(1);
    }
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT input FROM inputs", -1, &select, nullptr);
    std::vector<std::string> inputs;
    while (sqlite3_step(select) == SQLITE_ROW)
        inputs.emplace_back(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                            static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
    sqlite3_finalize(select);
    sqlite3_close(db);
    return inputs;
}

int evaluate(const char* cache_file, const fs::path& folder) {
    fs::current_path(folder);
    const network::PropertyScale scale = network::read_scale("spec1.t1");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("."))
        if (const std::string name = entry.path().filename(); name.starts_with("_w") && name.ends_with("f"))
            names.push_back(name);
    std::sort(names.begin(), names.end());
    std::vector<network::Member> members;
    for (const std::string& name : names) members.push_back(network::read_member(name, name + ".lu", scale));
    std::vector<std::vector<double>> inputs;
    for (const std::string& text : stored_inputs(cache_file))
        inputs.push_back(network::parse_input_vector(split_lines(text), "input", scale.inputs));

    const auto start = Clock::now();
    const double processor_start = processor_seconds();
    double checksum = 0.0;
    for (const auto& input : inputs)
        for (const auto& member : members) {
            const Answer answer = network::evaluate(scale, member, input);
            checksum += answer.prediction + answer.error_bar;
        }
    const double took = seconds_since(start);
    const double processor = processor_seconds() - processor_start;
    std::printf("inputs %zu members %zu evaluation_seconds %.3f processor_seconds %.3f checksum %g\n", inputs.size(),
                members.size(), took, processor, checksum);
    return 0;
}

// A piece of console text: bytes copied as they are, or a number that "%f"
// (six decimals) or "%d" wrote.
struct Piece {
    enum Kind : unsigned char { text, fixed, whole } kind;
    std::size_t begin = 0, end = 0;  // text: the bytes in the chunk
    double value = 0.0;
    long whole_value = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::vector<Piece> pieces_of(const std::string& chunk) {
    std::vector<Piece> pieces;
    std::size_t text_start = 0;
    for (std::size_t at = 0; at < chunk.size();) {
        if (!is_digit(chunk[at]) || (at > 0 && is_digit(chunk[at - 1]))) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < chunk.size() && is_digit(chunk[end])) ++end;
        const bool decimals = end + 7 <= chunk.size() && chunk[end] == '.' &&
                              std::all_of(chunk.begin() + end + 1, chunk.begin() + end + 7, is_digit) &&
                              (end + 7 == chunk.size() || !is_digit(chunk[end + 7]));
        const bool leading_zero = chunk[at] == '0' && end - at > 1;
        if (leading_zero || (!decimals && end - at > 18)) {
            at = end;
            continue;
        }
        if (at > text_start) pieces.push_back({Piece::text, text_start, at});
        Piece number{decimals ? Piece::fixed : Piece::whole};
        if (decimals) {
            end += 7;
            std::from_chars(chunk.data() + at, chunk.data() + end, number.value);
        } else {
            std::from_chars(chunk.data() + at, chunk.data() + end, number.whole_value);
        }
        pieces.push_back(number);
        at = text_start = end;
    }
    if (text_start < chunk.size()) pieces.push_back({Piece::text, text_start, chunk.size()});
    return pieces;
}

void write_pieces(const std::string& chunk, const std::vector<Piece>& pieces, std::string& buffer) {
    for (const Piece& piece : pieces) {
        switch (piece.kind) {
            case Piece::text:
                buffer.append(chunk, piece.begin, piece.end - piece.begin);
                break;
            case Piece::fixed:
                append_fixed(buffer, piece.value);
                break;
            case Piece::whole:
                append_int(buffer, piece.whole_value);
                break;
        }
    }
}

int format(const char* console, const char* out_path) {
    std::FILE* in = std::fopen(console, "rb");
    std::FILE* out = std::fopen(out_path, "wb");
    if (!in || !out) {
        std::fprintf(stderr, "pelmora_bound: can't open %s or %s\n", console, out_path);
        return 1;
    }
    constexpr std::size_t chunk_bytes = 1 << 22;
    std::string chunk(chunk_bytes, '\0');
    std::string buffer;
    double took = 0.0, processor = 0.0;
    std::size_t bytes = 0, numbers = 0;
    for (;;) {
        chunk.resize(chunk_bytes);
        std::size_t got = std::fread(chunk.data(), 1, chunk_bytes, in);
        if (got == 0) break;
        chunk.resize(got);
        // A chunk ends at a line end, so no number is split.
        if (got == chunk_bytes) {
            const std::size_t last = chunk.rfind('\n');
            std::fseek(in, static_cast<long>(last + 1) - static_cast<long>(got), SEEK_CUR);
            chunk.resize(last + 1);
        }
        const std::vector<Piece> pieces = pieces_of(chunk);
        for (const Piece& piece : pieces) numbers += piece.kind != Piece::text;
        buffer.clear();
        const auto start = Clock::now();
        const double processor_start = processor_seconds();
        write_pieces(chunk, pieces, buffer);
        std::fwrite(buffer.data(), 1, buffer.size(), out);
        took += seconds_since(start);
        processor += processor_seconds() - processor_start;
        if (buffer != chunk) {
            std::fprintf(stderr, "pelmora_bound: the formatted bytes differ from the console near byte %zu\n", bytes);
            return 1;
        }
        bytes += chunk.size();
    }
    std::fclose(in);
    std::fclose(out);
    std::printf("console_bytes %zu numbers %zu formatting_seconds %.3f processor_seconds %.3f\n", bytes, numbers, took,
                processor);
    return 0;
}

// Runs `argv` in `folder` with standard input from `in` and output to `out`;
// its processor seconds (user + system), or -1 when it failed.
double child_processor_seconds(const std::vector<std::string>& args, const fs::path& folder, const fs::path& in,
                               const fs::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string read_whole(const fs::path& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

int predictor(const char* program, const fs::path& folder, const std::string& name, long count) {
    const network::PropertyScale scale = network::read_scale((folder / "spec1.t1").string());
    const network::Member member =
        network::read_member((folder / name).string(), (folder / (name + ".lu")).string(), scale);
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(-0.5, 0.5);
    std::vector<std::vector<double>> inputs(static_cast<std::size_t>(count));
    std::string vectors;
    for (auto& input : inputs) {
        for (std::size_t i = 0; i < scale.inputs; ++i) {
            // As pelmora-run sends them: "%f" of a single-precision gene.
            input.push_back(std::strtod(std::to_string(static_cast<float>(unit(random))).c_str(), nullptr));
            append_fixed(vectors, input.back());
            vectors += '\n';
        }
        vectors += '\n';
    }
    const fs::path in = fs::temp_directory_path() / ("pelmora_bound_vectors." + std::to_string(::getpid()));
    const fs::path out = in.string() + ".answers";
    std::FILE* file = std::fopen(in.c_str(), "wb");
    std::fwrite(vectors.data(), 1, vectors.size(), file);
    std::fclose(file);
    ::setenv("PELMORA_BATCH_PROTOCOL", "2", 1);
    const double child = child_processor_seconds(
        {program, "--batch", "spec1.t1", "1", name, name + ".lu"}, folder, in, out);
    const std::string answers = read_whole(out);
    fs::remove(in);
    fs::remove(out);
    if (child < 0) {
        std::fprintf(stderr, "pelmora_bound: %s --batch failed\n", program);
        return 1;
    }

    const double processor_start = processor_seconds();
    std::string expected;
    for (const auto& input : inputs) expected += network::answer_text(network::evaluate(scale, member, input));
    const double arithmetic = processor_seconds() - processor_start;
    // Offered numbered answers, as pelmora-run offers them: a first line
    // that takes them up, and each answer after its vector's number.
    std::string numbered = "pelmora-batch 2\n";
    long vector = 0;
    for (std::size_t at = 0; at < expected.size();) {
        const std::size_t end = expected.find('\n', at) + 1;
        numbered += std::to_string(++vector) + " " + expected.substr(at, end - at);
        at = end;
    }
    const int protocol = answers == numbered ? 2 : 1;
    if (protocol == 2) expected = numbered;
    if (answers != expected) {
        std::fprintf(stderr, "pelmora_bound: the predictor's answers differ from network::evaluate's\n");
        return 1;
    }
    const double per = 1e6 / static_cast<double>(count);
    std::printf("protocol %d answers %ld predictor_processor_seconds %.3f us_per_answer %.2f evaluate_seconds %.3f "
                "us_per_evaluation %.2f ratio %.2f\n",
                protocol, count, child, child * per, arithmetic, arithmetic * per, child / arithmetic);
    return 0;
}

// A committee of MEMBERS random members of 30 hidden units for ROWS
// optimised rows, with its table and target.
int committee(const fs::path& folder, int members, int rows, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> weight(0.0, 0.3);
    fs::create_directories(folder);
    std::string values = "name x flag fixed low high\n";
    for (int r = 0; r < rows; ++r) {
        values += 'E';
        values += std::to_string(r);
        values += " 0 1 0 0 100\n";
    }
    std::FILE* table = std::fopen((folder / "values").c_str(), "w");
    std::fputs(values.c_str(), table);
    std::fclose(table);
    std::FILE* target = std::fopen((folder / "nn-input").c_str(), "w");
    std::fputs("500 0.000001\n", target);
    std::fclose(target);
    const network::PropertyScale scale{static_cast<std::size_t>(rows), 0.0, 1000.0};
    auto write = [&](const fs::path& path, const std::string& text) {
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), file);
        std::fclose(file);
    };
    write(folder / "spec1.t1", network::format_scale(scale, "random committee"));
    constexpr int hidden = 30;
    for (int m = 0; m < members; ++m) {
        network::Member member;
        member.noise = 0.01;
        for (int j = 0; j < hidden; ++j) {
            std::vector<double> unit;
            for (int i = 0; i <= rows; ++i) unit.push_back(weight(random));
            member.hidden.push_back(unit);
        }
        for (int j = 0; j <= hidden; ++j) member.output.push_back(weight(random));
        for (int i = 0; i <= hidden; ++i) member.factor.push_back(std::vector<double>(i + 1, i == 0 ? 0.01 : 0.001));
        // Names _w + two letters + f sort the way ls sorts them, up to 26 x 26.
        std::string name = "_w";
        name += static_cast<char>('a' + m / 26);
        name += static_cast<char>('a' + m % 26);
        name += 'f';
        write(folder / name, network::format_weights(member, "random member"));
        write(folder / (name + ".lu"), network::format_factor(member, "random member"));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "evaluate" && argc == 4) return evaluate(argv[2], argv[3]);
    if (command == "format" && argc == 4) return format(argv[2], argv[3]);
    if (command == "committee" && argc == 6)
        return committee(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), static_cast<unsigned>(std::atol(argv[5])));
    if (command == "predictor" && argc == 6) return predictor(argv[2], argv[3], argv[4], std::atol(argv[5]));
    std::fputs("usage: pelmora_bound evaluate CACHE_FILE FOLDER | format CONSOLE OUT | committee FOLDER MEMBERS ROWS SEED"
               " | predictor GENERATE44 FOLDER MEMBER COUNT\n",
               stderr);
    return 2;
}
