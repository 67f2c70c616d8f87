#include "batch/batch_predictor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/child.hpp"
#include "base/interruption.hpp"
#include "problem/text_file.hpp"

namespace pelmora {
namespace {

// An answer line is short; this much without a line break is no answer.
constexpr std::size_t longest_reply = 4096;
// How long a predictor whose input was closed may take to end by itself.
constexpr std::chrono::milliseconds own_end_grace{200};

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Starts the program with its input and output on the given pipe ends, in
// its folder and in a new process group. Returns 0 or the errno value.
int spawn(const BatchCommand& command, int input, int output, pid_t& pid) {
    ChildLaunch launch;
    launch.argv = command.argv;
    launch.program = command.program;
    launch.folder = command.folder;
    launch.in = ChildStream::descriptor(input);
    launch.out = ChildStream::descriptor(output);
    launch.own_group = true;
    return start_child(launch, pid);
}

// Writes all of text; false when the reader is gone. SIGPIPE is held back
// for this thread meanwhile and a SIGPIPE that the write raised is taken.
bool write_all(int fd, std::string_view text) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    bool written = true;
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put >= 0) {
            text.remove_prefix(static_cast<std::size_t>(put));
        } else if (errno != EINTR) {
            written = false;
            break;
        }
    }
    if (!written && errno == EPIPE) {
        const timespec no_wait{};
        sigtimedwait(&pipe_only, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return written;
}

// What outside bytes look like in a message: at most `longest` of them,
// control bytes as \xNN.
std::string shown(std::string_view bytes, std::size_t longest = 60) {
    std::string text;
    for (const char c : bytes.substr(0, longest)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            text += c;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        text += escaped;
    }
    return bytes.size() > longest ? text + "..." : text;
}

bool begins_with_two_numbers(const std::string& line) {
    std::size_t pos = 0;
    float prediction = 0.0F;
    float error_bar = 0.0F;
    return read_float(line, pos, prediction) && read_float(line, pos, error_bar);
}

}  // namespace

std::string failure_message(const BatchReply& reply, const std::string& weight_file,
                            std::optional<std::chrono::milliseconds> timeout) {
    const std::string who = "error: the batch predictor for " + shown(weight_file, 240) + " ";
    switch (reply.kind) {
        case BatchReply::Kind::died:
            return who + "ended without answering (" + reply.text + ")\n";
        case BatchReply::Kind::error_line:
            return who + "reported an error: " + shown(reply.text.substr(std::strlen("error: ")), 240) + "\n";
        case BatchReply::Kind::garbage:
            return who + "did not answer with two numbers: " + reply.text + "\n";
        case BatchReply::Kind::silent: {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(timeout.value_or(std::chrono::milliseconds{}).count()) / 1000.0);
            return who + "gave no answer within " + seconds + " s (--timeout)\n";
        }
        case BatchReply::Kind::not_started:
            return who + "could not be started: " + reply.text + "\n";
        case BatchReply::Kind::stopped:
        case BatchReply::Kind::not_asked:
        case BatchReply::Kind::answer:
            break;
    }
    return who + "was not asked\n";
}

BatchPredictor::BatchPredictor(const BatchCommand& command) {
    int vector_pipe[2] = {-1, -1};
    int reply_pipe[2] = {-1, -1};
    if (::pipe2(vector_pipe, O_CLOEXEC) != 0 || ::pipe2(reply_pipe, O_CLOEXEC) != 0) {
        failure_ = BatchReply{BatchReply::Kind::not_started, std::strerror(errno)};
        for (int fd : {vector_pipe[0], vector_pipe[1], reply_pipe[0], reply_pipe[1]})
            if (fd >= 0) ::close(fd);
        return;
    }
    const int rc = spawn(command, vector_pipe[0], reply_pipe[1], pid_);
    ::close(vector_pipe[0]);
    ::close(reply_pipe[1]);
    vector_fd_ = vector_pipe[1];
    reply_fd_ = reply_pipe[0];
    ::fcntl(reply_fd_, F_SETFL, O_NONBLOCK);
    if (rc != 0) {
        pid_ = -1;
        failure_ = BatchReply{BatchReply::Kind::not_started, std::strerror(rc)};
        close_fd(vector_fd_);
        close_fd(reply_fd_);
    }
}

BatchPredictor::~BatchPredictor() { end(); }

BatchReply BatchPredictor::ask(std::string_view vector, std::optional<std::chrono::milliseconds> timeout) {
    send(vector);
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
        if (failure_) return *failure_;
        int wait_ms = -1;
        if (timeout) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait_ms = static_cast<int>(std::max<long>(left.count(), 0));
        }
        pollfd ready{reply_fd_, POLLIN, 0};
        const int got = ::poll(&ready, 1, wait_ms);
        if (got < 0 && errno == EINTR) {
            if (stop_signal() != 0) return {BatchReply::Kind::stopped, {}};
            continue;
        }
        if (got == 0) return fail({BatchReply::Kind::silent, {}});
        if (auto reply = collect()) return *reply;
    }
}

void BatchPredictor::send(std::string_view vector) {
    if (failure_) return;
    if (!received_.empty()) {
        fail({BatchReply::Kind::garbage, "output before it was asked: " + shown(received_)});
        return;
    }
    if (write_all(vector_fd_, vector)) return;
    // It ended before it took the vector; the line it wrote before it ended,
    // an error line most likely, says why.
    pollfd ready{reply_fd_, POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(own_end_grace.count()));
    const std::optional<BatchReply> said = collect();
    if (!said || said->kind == BatchReply::Kind::answer) fail({BatchReply::Kind::died, {}});
}

std::optional<BatchReply> BatchPredictor::collect() {
    if (failure_) return failure_;
    bool at_end = false;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(reply_fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        at_end = got == 0;
        if (got > 0) received_.append(buffer, static_cast<std::size_t>(got));
        // A short read took all there was: no second call just to hear so.
        if (got != static_cast<ssize_t>(sizeof buffer)) break;
    }
    if (auto reply = take_line()) return reply;
    if (received_.size() > longest_reply)
        return fail({BatchReply::Kind::garbage, "no line break in " + std::to_string(received_.size()) + " bytes"});
    if (at_end) return fail({BatchReply::Kind::died, {}});
    return std::nullopt;
}

std::optional<BatchReply> BatchPredictor::take_line() {
    const std::size_t end = received_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = received_.substr(0, end + 1);
    const std::string rest = received_.substr(end + 1);
    received_.clear();
    if (!rest.empty()) return fail({BatchReply::Kind::garbage, "more than one line: " + shown(line + rest)});
    if (line.starts_with("error: ")) {
        line.pop_back();
        return fail({BatchReply::Kind::error_line, line});
    }
    if (!begins_with_two_numbers(line)) return fail({BatchReply::Kind::garbage, shown(line)});
    return BatchReply{BatchReply::Kind::answer, line};
}

BatchReply BatchPredictor::fail(BatchReply reply) {
    // A predictor that answered wrongly or fell silent gets no time to end by itself.
    const bool ending = reply.kind == BatchReply::Kind::died || reply.kind == BatchReply::Kind::error_line;
    if (!ending && pid_ > 0) {
        end_process_group(pid_);
        pid_ = -1;
    }
    end();
    if (reply.kind == BatchReply::Kind::died) reply.text = exit_text_;
    failure_ = reply;
    return reply;
}

void BatchPredictor::close_input() { close_fd(vector_fd_); }

void BatchPredictor::end() {
    close_input();
    if (pid_ > 0) {
        const auto ended = wait_child_within(pid_, own_end_grace);
        if (ended) {
            exit_text_ = ended->text();
        } else {
            end_process_group(pid_);
            exit_text_ = "ended by pelmora-run after it did not end by itself";
        }
        // Whatever it started in its group goes with it.
        ::kill(-pid_, SIGKILL);
        pid_ = -1;
    }
    close_fd(reply_fd_);
}

}  // namespace pelmora
