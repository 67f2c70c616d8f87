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
//   long <prediction> <error bar> <bytes>    the answer line, then "x" lines
//                                            up to <bytes> in all
//   sleep <pid file>                         starts a child, appends both
//                                            process ids to <pid file> and
//                                            waits for ever with it
//   slow <milliseconds> <mode> ...           waits that long, then answers as
//                                            <mode> ... says
//   mute-in <part> <mode> ...                as "none" where the working
//                                            directory's path holds <part>,
//                                            elsewhere as <mode> ... says
// With TEST_PREDICTOR_LOG set, every call appends one line to that file:
// its four arguments and the input vector it read.
// With --batch first it reads input vectors from standard input, each ended
// by an empty line, and writes each answer line to standard output instead
// of "_out" (logging each vector as a call); there "none" and "truncated"
// answer nothing and wait, "fail" ends with status 3 after its first answer,
// and more modes exist: "error" writes "error: test failure" and ends,
// "chatty" writes two lines per answer, "late <prediction> <error bar> <ms>"
// answers and <ms> milliseconds later answers the same vector again,
// "stale <prediction> <error bar> <ms>" answers each vector and <ms>
// milliseconds later the same vector again with a prediction one higher,
// "ahead <prediction> <error bar>" numbers its answers one too high,
// "epilogue <prediction> <error bar>" answers, and writes one more answer
// (numbered 0) at the end of its input, and "deaf" reads nothing at all and
// waits. Offered numbered answers (PELMORA_BATCH_PROTOCOL=2) it takes them
// up, unless the weight file begins with the word "unnumbered".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<double> numbers_in(std::istream& in) {
    std::vector<double> inputs;
    double value = 0.0;
    while (in >> value) inputs.push_back(value);
    return inputs;
}

std::vector<double> read_inputs() {
    std::ifstream in("norm_test.in");
    return numbers_in(in);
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

bool batch_mode = false;
bool numbered = false;
long vector_number = 0;  // of the vector being answered, from 1

void write_raw(const char* text) {
    if (batch_mode) {
        std::fputs(text, stdout);
        std::fflush(stdout);
        return;
    }
    std::FILE* out = std::fopen("_out", "w");
    if (!out) std::exit(2);
    std::fputs(text, out);
    std::fclose(out);
}

std::string answer_line(double prediction, double error_bar, long number = vector_number) {
    char line[160];
    if (batch_mode && numbered)
        std::snprintf(line, sizeof line, "%ld %f %f\n", number, prediction, error_bar);
    else
        std::snprintf(line, sizeof line, "%f %f\n", prediction, error_bar);
    return line;
}

void answer(double prediction, double error_bar, long number = vector_number) {
    write_raw(answer_line(prediction, error_bar, number).c_str());
}

// The weight file's mode word, after a leading "unnumbered".
std::string mode_of(std::istream& weights) {
    std::string mode;
    weights >> mode;
    if (mode == "unnumbered") weights >> mode;
    return mode;
}

// A batch-mode vector: the lines up to the next empty one; false at the end.
bool next_vector(std::vector<double>& inputs) {
    std::string text;
    bool any = false;
    for (std::string line; std::getline(std::cin, line);) {
        any = true;
        if (line.empty()) break;
        text += line + "\n";
    }
    std::istringstream in(text);
    inputs = numbers_in(in);
    return any;
}

// Counts this member's runs in a file beside its weight file.
long next_call(const std::string& weight_file) {
    const std::string path = weight_file + ".calls";
    long calls = 0;
    std::ifstream(path) >> calls;
    std::ofstream(path) << calls + 1;
    return calls;
}

// Answers one input vector as the weight file says; returns a status to end
// with, or -1 to go on.
int respond(char** argv, const std::vector<double>& inputs) {
    log_call(argv, inputs);
    std::ifstream weights(argv[3]);
    std::string mode = mode_of(weights);
    if (mode == "slow") {
        double milliseconds = 0.0;
        weights >> milliseconds >> mode;
        ::usleep(static_cast<useconds_t>(milliseconds * 1000.0));
    }
    if (mode == "mute-in") {
        std::string part;
        weights >> part >> mode;
        char here[4096];
        if (::getcwd(here, sizeof here) && std::string(here).find(part) != std::string::npos) mode = "none";
    }
    if (batch_mode) {
        if (mode == "none" || mode == "truncated") {
            if (mode == "truncated") write_raw("1.5");
            for (;;) ::pause();
        }
        if (mode == "error") {
            write_raw("error: test failure\n");
            return 1;
        }
        if (mode == "chatty") {
            write_raw((answer_line(1, 2) + answer_line(3, 4)).c_str());
            return -1;
        }
        if (mode == "late" || mode == "stale") {
            double prediction = 0.0;
            double error_bar = 0.0;
            long delay_ms = 0;
            weights >> prediction >> error_bar >> delay_ms;
            answer(prediction, error_bar);
            ::usleep(static_cast<useconds_t>(delay_ms * 1000));
            answer(mode == "stale" ? prediction + 1 : prediction, error_bar);
            return -1;
        }
        if (mode == "ahead") {
            double prediction = 0.0;
            double error_bar = 0.0;
            weights >> prediction >> error_bar;
            answer(prediction, error_bar, vector_number + 1);
            return -1;
        }
    }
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
    } else if (mode == "long") {
        double prediction = 0.0;
        double error_bar = 0.0;
        std::size_t bytes = 0;
        weights >> prediction >> error_bar >> bytes;
        char line[128];
        std::snprintf(line, sizeof line, "%f %f\n", prediction, error_bar);
        std::string text = line;
        while (text.size() < bytes) text += std::string(std::min<std::size_t>(bytes - text.size(), 80) - 1, 'x') + "\n";
        write_raw(text.substr(0, std::max(bytes, std::strlen(line))).c_str());
    } else if (mode == "sleep") {
        std::string pid_file;
        weights >> pid_file;
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;) ::pause();
        }
        // Appended in one write: the runs of other evaluations may sleep
        // too, and one killed while it truncated the file would empty it.
        const std::string line = std::to_string(::getpid()) + " " + std::to_string(child) + "\n";
        const int file = ::open(pid_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (file >= 0 && ::write(file, line.data(), line.size()) >= 0) ::close(file);
        for (;;) ::pause();
    } else if (mode == "const" || mode == "fail" || mode == "late" || mode == "epilogue") {
        double prediction = 0.0;
        double error_bar = 0.0;
        weights >> prediction >> error_bar;
        answer(prediction, error_bar);
        if (mode == "fail") return 3;
        return -1;
    } else if (mode == "switch") {
        long calls = 0;
        double p1 = 0, b1 = 0, p2 = 0, b2 = 0;
        weights >> calls >> p1 >> b1 >> p2 >> b2;
        if (next_call(argv[3]) < calls)
            answer(p1, b1);
        else
            answer(p2, b2);
    } else if (mode == "chatty") {
        write_raw("1.000000 2.000000\n3.000000 4.000000\n");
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
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    batch_mode = argc == 6 && std::string(argv[1]) == "--batch";
    if (batch_mode) ++argv;
    else if (argc != 5) {
        std::fprintf(stderr, "test predictor: expected 4 arguments, got %d\n", argc - 1);
        return 2;
    }
    if (!batch_mode) {
        const int status = respond(argv, read_inputs());
        return status < 0 ? 0 : status;
    }
    std::ifstream weights(argv[3]);
    std::string first;
    weights >> first;
    weights.seekg(0);
    const std::string mode = mode_of(weights);
    if (mode == "deaf")
        for (;;) ::pause();
    const char* offered = std::getenv("PELMORA_BATCH_PROTOCOL");
    numbered = offered && std::string(offered) == "2" && first != "unnumbered";
    if (numbered) write_raw("pelmora-batch 2\n");
    for (std::vector<double> inputs; next_vector(inputs);) {
        ++vector_number;
        const int status = respond(argv, inputs);
        if (status >= 0) return status;
    }
    if (mode == "epilogue") {
        double prediction = 0.0;
        double error_bar = 0.0;
        weights >> prediction >> error_bar;
        answer(prediction, error_bar, 0);
    }
    return 0;
}
