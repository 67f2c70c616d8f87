/*
 * Reads the wanted value and accuracy from "nn-input" into the State and derives the target score
 * from them. get_data() must run before calc_limit_err(), which uses the target_0 and target_2 it
 * stores.
 */
#include "problem/target.hpp"

#include <cmath>

#include "problem/input_error.hpp"
#include "problem/text_file.hpp"

namespace pelmora {

Target parse_nn_input(const std::string& text) {
    Target target;
    std::size_t pos = 0;
    // The first call moves pos past its number, so the second goes on from there. strtof also
    // accepts "inf" and "nan", hence the finite tests.
    if (!read_float(text, pos, target.value) || !read_float(text, pos, target.accuracy) ||
        !std::isfinite(target.value) || !std::isfinite(target.accuracy))
        fail_in("nn-input",
                "must begin with two finite numbers: the wanted property value and the wanted relative accuracy");
    return target;
}

void get_data(State& s) {
    s.total = 0;
    const auto text = read_text_file("nn-input");
    if (!text) throw FatalError("no-input-file");
    Target target;
    try {
        target = parse_nn_input(*text);
    } catch (const InputError& fault) {
        throw as_console_line(fault);
    }
    s.target_0 = target.value;
    s.target_2 = target.accuracy;
    std::fprintf(s.out, "Target is %f\nWanted accuracy is %f\n", static_cast<double>(s.target_0),
                 static_cast<double>(s.target_2));
}

void calc_limit_err(State& s) {
    const double product = static_cast<double>(s.target_2) * static_cast<double>(s.target_0);
    // Squaring drops the sign: -8 with accuracy 0.25 gives -2, then 4, an error of 2 and a score
    // of 0.5.
    const auto square = static_cast<float>(std::pow(product, 2.0));
    const double allowed_error = std::sqrt(static_cast<double>(square));
    s.target_1 = static_cast<float>(1.0 / allowed_error);
    std::fprintf(s.out, "Target Score is: %f\n", static_cast<double>(s.target_1));
}

}  // namespace pelmora
