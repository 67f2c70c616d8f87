// The project's committee predictor. Called once per committee member as
//   generate44 spec1.t1 <predictor number> <weight file> <weight file>.lu
// it reads the input vector from "norm_test.in" and writes "_out" with the
// member's prediction and error bar in the property's real units. With
// --batch first it loads the member once and answers one input vector after
// another over standard input and output, numbering the answers when the
// driver offers protocol 2 (docs/predictor-formats.md).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/fixed_text.hpp"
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
    replace_file("_out", answer_text(evaluate(loaded.scale, loaded.member, inputs)));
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
    // The next line without its line end, valid until the next call; false
    // at the end of the input or when the answers could not be written.
    bool next_line(std::string_view& line) {
        for (;;) {
            const char* begin = data_.data() + pos_;
            const std::size_t left = data_.size() - pos_;
            const void* found = std::memchr(begin, '\n', left);
            if (found || (at_end_ && left > 0)) {
                const std::size_t length = found ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) : left;
                line = std::string_view(begin, length);
                pos_ += length + (found ? 1 : 0);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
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
        const std::size_t kept = data_.size();
        data_.resize(kept + piece);
        ssize_t got = 0;
        do {
            got = ::read(STDIN_FILENO, data_.data() + kept, piece);
        } while (got < 0 && errno == EINTR);
        data_.resize(kept + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got <= 0) at_end_ = true;
        return true;
    }

    static constexpr std::size_t piece = 65536;
    std::string data_;
    std::size_t pos_ = 0;
    bool at_end_ = false;
};

// Protocol 2, when the driver offers it: a first line that says so, then
// every answer begins with the number of its vector.
bool numbered_answers_offered() {
    const char* offered = std::getenv("PELMORA_BATCH_PROTOCOL");
    return offered && std::strcmp(offered, "2") == 0;
}

bool write_answer(const std::string& line) {
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
}

// "vector K", the name of vector K in messages, kept in one buffer.
void name_vector(std::string& name, long vector) {
    name.assign("vector ");
    pelmora::append_int(name, vector);
}

// Vector k (from 1) is the lines before the k-th empty line; messages name
// it as "vector k:LINE".
int serve(char** args) {
    try {
        const LoadedMember loaded = load(args);
        static char output[65536];
        std::setvbuf(stdout, output, _IOFBF, sizeof output);
        const bool numbered = numbered_answers_offered();
        if (numbered) std::fputs("pelmora-batch 2\n", stdout);
        Input input;
        InputVectorParser parser(loaded.scale.inputs);
        std::string where;
        std::string answer;
        long vector = 1;
        name_vector(where, vector);
        for (std::string_view line; input.next_line(line);) {
            if (!parser.take(line, where)) continue;
            parser.check_complete(where, true);
            answer.clear();
            if (numbered) {
                pelmora::append_int(answer, vector);
                answer += ' ';
            }
            append_answer_text(answer, evaluate(loaded.scale, loaded.member, parser.inputs()));
            if (!write_answer(answer)) return 1;
            parser.restart();
            name_vector(where, ++vector);
        }
        if (parser.lines() > 0)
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
