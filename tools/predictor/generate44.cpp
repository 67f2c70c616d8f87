// The project's committee predictor. Called once per committee member as
//   generate44 spec1.t1 <predictor number> <weight file> <weight file>.lu
// it reads the input vector from "norm_test.in" and writes "_out" with the
// member's prediction and error bar in the property's real units.
#include <cstdio>
#include <string>

#include "common/input_error.hpp"
#include "common/network_files.hpp"

namespace {

using namespace pelmora::tools;

const char* const usage =
    "usage: generate44 SCALE_FILE PREDICTOR_NUMBER WEIGHT_FILE FACTOR_FILE\n"
    "Evaluates one committee member (usually: spec1.t1 N _w...f _w...f.lu) on the\n"
    "input vector in norm_test.in and writes \"_out\": prediction and error bar.\n";

std::string answer_line(const Answer& answer) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%f %f\n", answer.prediction, answer.error_bar);
    return buffer;
}

void predict(char** argv) {
    long number = 0;
    // The number tells members apart for predictors that need it; this one
    // reads everything it needs from the weight file.
    if (!parse_integer(argv[2], number))
        throw InputError(std::string("predictor number '") + argv[2] + "' is not an integer");
    const PropertyScale scale = read_scale(argv[1]);
    const Member member = read_member(argv[3], argv[4], scale);
    const auto inputs = read_input_vector("norm_test.in", scale.inputs);
    replace_file("_out", answer_line(evaluate(scale, member, inputs)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs(usage, stderr);
        return 2;
    }
    try {
        predict(argv);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "generate44: %s\n", error.what());
        return 1;
    }
}
