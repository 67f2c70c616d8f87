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
#include <sqlite3.h>
#include <time.h>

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
    sqlite3_prepare_v2(db, "SELECT DISTINCT input FROM answers", -1, &select, nullptr);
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
    std::fputs("usage: pelmora_bound evaluate CACHE_FILE FOLDER | format CONSOLE OUT | committee FOLDER MEMBERS ROWS SEED\n",
               stderr);
    return 2;
}
