// A deterministic stand-in for the committee predictor, for the tests. It is
// called as: generate44 spec1.t1 <number> <weight file> <weight file>.lu
// and reads "norm_test.in". The weight file says how to answer:
//   linear <bias> <error bar> <c1> <c2> ...  prediction = bias + sum c_k x_k
//   const <prediction> <error bar>
//   switch <calls> <p1> <b1> <p2> <b2>       p1 b1 for the first <calls> runs
//                                            of this member, p2 b2 afterwards
//   fail <prediction> <error bar>            a valid answer, then status 3
//   none | garbage | truncated | kill        no answer, "x y", "1.5", SIGKILL
//   cutoff <limit> <bias> <error bar> <c1> ...  as linear, but "x y" when
//                                            the prediction exceeds <limit>
//   file <name>                              the two numbers in file <name>
//                                            of its working directory; none
//                                            when it is missing
//   sleep <pid file>                         starts a child, writes both
//                                            process ids to <pid file> and
//                                            waits for ever with it
// With TEST_PREDICTOR_LOG set, every call appends one line to that file:
// its four arguments and the input vector it read.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<double> read_inputs() {
    std::vector<double> inputs;
    std::ifstream in("norm_test.in");
    double value = 0.0;
    while (in >> value) inputs.push_back(value);
    return inputs;
}

void log_call(char** argv, const std::vector<double>& inputs) {
    const char* log = std::getenv("TEST_PREDICTOR_LOG");
    if (!log) return;
    std::FILE* out = std::fopen(log, "a");
    if (!out) return;
    std::fprintf(out, "%s|%s|%s|%s|", argv[1], argv[2], argv[3], argv[4]);
    for (double x : inputs) std::fprintf(out, " %f", x);
    std::fputs("\n", out);
    std::fclose(out);
}

void answer(double prediction, double error_bar) {
    std::FILE* out = std::fopen("_out", "w");
    if (!out) std::exit(2);
    std::fprintf(out, "%f %f\n", prediction, error_bar);
    std::fclose(out);
}

void write_raw(const char* text) {
    std::FILE* out = std::fopen("_out", "w");
    if (!out) std::exit(2);
    std::fputs(text, out);
    std::fclose(out);
}

// Counts this member's runs in a file beside its weight file.
long next_call(const std::string& weight_file) {
    const std::string path = weight_file + ".calls";
    long calls = 0;
    std::ifstream(path) >> calls;
    std::ofstream(path) << calls + 1;
    return calls;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "test predictor: expected 4 arguments, got %d\n", argc - 1);
        return 2;
    }
    const std::vector<double> inputs = read_inputs();
    log_call(argv, inputs);
    std::ifstream weights(argv[3]);
    std::string mode;
    weights >> mode;
    if (mode == "linear" || mode == "cutoff") {
        double limit = 0.0;
        if (mode == "cutoff") weights >> limit;
        double bias = 0.0;
        double error_bar = 0.0;
        weights >> bias >> error_bar;
        double prediction = bias;
        double c = 0.0;
        for (std::size_t k = 0; k < inputs.size() && weights >> c; ++k) prediction += c * inputs[k];
        if (mode == "cutoff" && prediction > limit)
            write_raw("x y\n");
        else
            answer(prediction, error_bar);
    } else if (mode == "file") {
        std::string name;
        weights >> name;
        double prediction = 0.0;
        double error_bar = 0.0;
        if (std::ifstream(name) >> prediction >> error_bar) answer(prediction, error_bar);
    } else if (mode == "sleep") {
        std::string pid_file;
        weights >> pid_file;
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;) ::pause();
        }
        std::ofstream(pid_file) << ::getpid() << " " << child << "\n";
        for (;;) ::pause();
    } else if (mode == "const" || mode == "fail") {
        double prediction = 0.0;
        double error_bar = 0.0;
        weights >> prediction >> error_bar;
        answer(prediction, error_bar);
        if (mode == "fail") return 3;
    } else if (mode == "switch") {
        long calls = 0;
        double p1 = 0, b1 = 0, p2 = 0, b2 = 0;
        weights >> calls >> p1 >> b1 >> p2 >> b2;
        if (next_call(argv[3]) < calls)
            answer(p1, b1);
        else
            answer(p2, b2);
    } else if (mode == "garbage") {
        write_raw("x y\n");
    } else if (mode == "truncated") {
        write_raw("1.5");
    } else if (mode == "kill") {
        std::raise(SIGKILL);
    } else if (mode != "none") {
        std::fprintf(stderr, "test predictor: unknown mode \"%s\" in %s\n", mode.c_str(), argv[3]);
        return 2;
    }
    return 0;
}
