// The project's committee predictor. Called once per committee member as
//   generate44 spec1.t1 <predictor number> <weight file> <weight file>.lu
// it reads the input vector from "norm_test.in" and writes "_out" with the
// member's prediction and error bar in the property's real units. With
// --batch first it loads the member once and answers one input vector after
// another over standard input and output (docs/predictor-formats.md).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/version.hpp"
#include "common/input_error.hpp"
#include "common/replace_file.hpp"
#include "network/network_files.hpp"

namespace {

using namespace pelmora::network;
using namespace pelmora::tools;

const char* const usage =
    "usage: generate44 SCALE_FILE PREDICTOR_NUMBER WEIGHT_FILE FACTOR_FILE\n"
    "       generate44 --batch SCALE_FILE PREDICTOR_NUMBER WEIGHT_FILE FACTOR_FILE\n"
    "Evaluates one committee member (usually: spec1.t1 N _w...f _w...f.lu) on the\n"
    "input vector in norm_test.in and writes \"_out\": prediction and error bar.\n"
    "With --batch it reads input vectors from standard input, each ended by an\n"
    "empty line, and writes each answer line to standard output.\n"
    "File formats: docs/predictor-formats.md. generate44 --help shows this,\n"
    "generate44 --version the version.\n";

std::string answer_line(const Answer& answer) { return answer_text(answer); }

// The files of one member, as the four arguments name them.
struct LoadedMember {
    PropertyScale scale;
    Member member;
};

LoadedMember load(char** args) {
    long number = 0;
    // The number tells members apart for predictors that need it; this one
    // reads everything it needs from the weight file.
    if (!parse_integer(args[1], number))
        throw InputError(std::string("predictor number '") + args[1] + "' is not an integer");
    LoadedMember loaded;
    loaded.scale = read_scale(args[0]);
    loaded.member = read_member(args[2], args[3], loaded.scale);
    return loaded;
}

void predict(char** args) {
    const LoadedMember loaded = load(args);
    const auto inputs = read_input_vector("norm_test.in", loaded.scale.inputs);
    replace_file("_out", answer_line(evaluate(loaded.scale, loaded.member, inputs)));
}

// The batch mode's one form of failure: "error: " and the message, one line.
int error_line(std::string message) {
    for (char& c : message)
        if (c == '\n' || c == '\r') c = ' ';
    std::printf("error: %s\n", message.c_str());
    std::fflush(stdout);
    return 1;
}

// Standard input in large reads, so that a driver may send many vectors at
// once. The answers so far are written out before each read that may wait:
// a driver that sends one vector at a time still gets each answer at once,
// and one that sends many gets them in few writes.
class Input {
public:
    // The next line without its line end; false at the end of the input or
    // when the answers could not be written.
    bool next_line(std::string& line) {
        for (;;) {
            const std::size_t end = data_.find('\n', pos_);
            if (end != std::string::npos || (at_end_ && pos_ < data_.size())) {
                const std::size_t stop = end == std::string::npos ? data_.size() : end;
                line.assign(data_, pos_, stop - pos_);
                pos_ = stop + (end == std::string::npos ? 0 : 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
            if (at_end_ || !fill()) return false;
        }
    }

private:
    bool fill() {
        data_.erase(0, pos_);
        pos_ = 0;
        if (std::fflush(stdout) != 0) return false;
        char buffer[65536];
        ssize_t got = 0;
        do {
            got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) at_end_ = true;
        else data_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    std::string data_;
    std::size_t pos_ = 0;
    bool at_end_ = false;
};

// An empty line, or one of blanks only: the end of a vector.
bool blank(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

bool write_answer(const std::string& line) {
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
}

// Vector k (from 1) is the lines before the k-th empty line; messages name
// it as "vector k:LINE".
int serve(char** args) {
    try {
        const LoadedMember loaded = load(args);
        static char output[65536];
        std::setvbuf(stdout, output, _IOFBF, sizeof output);
        Input input;
        std::vector<std::string> lines;
        long vector = 1;
        for (std::string line; input.next_line(line);) {
            const bool ends_vector = blank(line);
            if (!ends_vector) lines.push_back(line);
            // A vector longer than the network's is refused at its first extra line.
            if (!ends_vector && lines.size() <= loaded.scale.inputs) continue;
            const auto inputs = parse_input_vector(lines, "vector " + std::to_string(vector), loaded.scale.inputs);
            if (!write_answer(answer_line(evaluate(loaded.scale, loaded.member, inputs)))) return 1;
            lines.clear();
            ++vector;
        }
        if (!lines.empty())
            return error_line("standard input ends inside vector " + std::to_string(vector) +
                              ", before its empty line");
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        return error_line(error.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("generate44 %s\n", pelmora::version);
        return 0;
    }
    const bool batch = argc > 1 && std::strcmp(argv[1], "--batch") == 0;
    if (argc == 6 && batch) return serve(argv + 2);
    if (argc != 5 || batch) {
        std::fputs(usage, stderr);
        return 2;
    }
    try {
        predict(argv + 1);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "generate44: %s\n", error.what());
        return 1;
    }
}
