#include "batch/batch_predictor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "base/child.hpp"
#include "base/interruption.hpp"
#include "problem/text_file.hpp"

namespace pelmora {
namespace {

// An answer line is short; this much without a line break is no answer.
constexpr std::size_t longest_reply = 4096;
// How long a predictor whose input was closed may take to end by itself.
constexpr std::chrono::milliseconds own_end_grace{200};
// How long one that closed its output, or said it fails, may take to end:
// it is ending already, so this costs nothing but on a busy machine, where
// its exit status may be a while in coming.
constexpr std::chrono::milliseconds ending_grace{2000};

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Starts the program with its input and output on the given pipe ends, in
// its folder and in a new process group, offered the numbered answers of
// protocol 2. Returns 0 or the errno value.
int spawn(const BatchCommand& command, int input, int output, pid_t& pid) {
    const std::string own = std::string(batch_protocol_variable) + "=";
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable)
        if (!std::string_view(*variable).starts_with(own)) variables.emplace_back(*variable);
    variables.push_back(own + "2");
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    ChildLaunch launch;
    launch.argv = command.argv;
    launch.program = command.program;
    launch.folder = command.folder;
    launch.in = ChildStream::descriptor(input);
    launch.out = ChildStream::descriptor(output);
    launch.own_group = true;
    launch.environment = environment.data();
    return start_child(launch, pid);
}

thread_local int pipe_signal_holds = 0;
thread_local sigset_t mask_before_hold;
thread_local bool pipe_broke = false;  // a write failed with EPIPE during the hold

sigset_t pipe_signal_only() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

ssize_t write_through_eintr(int fd, const char* data, std::size_t size) {
    ssize_t put = 0;
    do {
        put = ::write(fd, data, size);
    } while (put < 0 && errno == EINTR);
    return put;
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

// A number that starts a numbered answer, and the blank after it.
bool take_vector_number(std::string_view& line, std::size_t& number) {
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
    if (error != std::errc() || end == line.data() + line.size() || *end != ' ') return false;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
    return true;
}

}  // namespace

PipeSignalHold::PipeSignalHold() {
    if (pipe_signal_holds++ > 0) return;
    const sigset_t pipe_only = pipe_signal_only();
    pthread_sigmask(SIG_BLOCK, &pipe_only, &mask_before_hold);
}

PipeSignalHold::~PipeSignalHold() {
    if (--pipe_signal_holds > 0) return;
    const sigset_t pipe_only = pipe_signal_only();
    const int cause = errno;
    if (pipe_broke && !sigismember(&mask_before_hold, SIGPIPE)) {
        const timespec no_wait{};
        sigtimedwait(&pipe_only, nullptr, &no_wait);
    }
    pipe_broke = false;
    pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
    errno = cause;
}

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
        case BatchReply::Kind::unasked:
            return who + "wrote output nobody asked for: " + reply.text + "\n";
        case BatchReply::Kind::out_of_order:
            return who + "answered out of order: " + reply.text + "\n";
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
    // This program's ends never block: it waits in poll instead.
    ::fcntl(vector_fd_, F_SETFL, O_NONBLOCK);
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
    if (auto unasked = check_quiet()) return *unasked;
    const PipeSignalHold hold;
    send(vector);
    write_some();
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
        if (failure_) return *failure_;
        pollfd watched[2] = {{reply_fd_, POLLIN, 0}, {vector_fd_, POLLOUT, 0}};
        std::optional<std::chrono::milliseconds> left;
        if (timeout) left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = poll_unless_stopped(watched, wants_to_write() ? 2 : 1, left);
        if (ready < 0) return {BatchReply::Kind::stopped, {}};
        if (ready == 0 && timeout && std::chrono::steady_clock::now() >= deadline) return time_out();
        if (wants_to_write() && watched[1].revents != 0) write_some();
        if (watched[0].revents != 0) {
            // An answer followed by output nobody asked for is that failure.
            const std::vector<BatchReply> replies = read_some();
            if (!replies.empty()) return replies.back();
        }
    }
}

void BatchPredictor::send(std::string_view vector) {
    if (failure_) return;
    if (written_ == outgoing_.size()) {
        outgoing_.clear();
        written_ = 0;
    }
    outgoing_.append(vector);
    ++waiting_;
    ++sent_;
}

void BatchPredictor::write_some() {
    const PipeSignalHold hold;
    while (wants_to_write()) {
        const ssize_t put = write_through_eintr(vector_fd_, outgoing_.data() + written_, outgoing_.size() - written_);
        if (put > 0) {
            written_ += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EAGAIN) return;
        pipe_broke = pipe_broke || (put < 0 && errno == EPIPE);
        // It ended before it took all its vectors; the line it wrote before
        // it ended, an error line most likely, says why.
        pollfd ready{reply_fd_, POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(own_end_grace.count()));
        written_ = outgoing_.size();
        close_input();
        return;
    }
}

bool BatchPredictor::read_available() {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(reply_fd_, buffer, sizeof buffer);
        if (got > 0) {
            received_.append(buffer, static_cast<std::size_t>(got));
            // A short read took all there was: no second call just to hear so.
            if (got < static_cast<ssize_t>(sizeof buffer)) return true;
        } else if (got == 0) {
            return false;
        } else if (errno != EINTR) {
            return true;
        }
    }
}

std::vector<BatchReply> BatchPredictor::read_some() {
    if (failure_) return {*failure_};
    const bool open = read_available();
    std::vector<BatchReply> replies;
    while (auto reply = take_line()) {
        replies.push_back(*reply);
        if (reply->kind != BatchReply::Kind::answer) return replies;
    }
    if (taken_ > 0) {
        received_.erase(0, taken_);
        taken_ = 0;
    }
    if (received_.size() > longest_reply)
        replies.push_back(
            fail({BatchReply::Kind::garbage, "no line break in " + std::to_string(received_.size()) + " bytes"}));
    else if (!open && (waiting_ > 0 || !received_.empty()))
        replies.push_back(fail({BatchReply::Kind::died, {}}));
    return replies;
}

std::optional<BatchReply> BatchPredictor::check_quiet() {
    if (failure_ || waiting_ > 0) return std::nullopt;
    read_available();
    return take_line();
}

std::optional<BatchReply> BatchPredictor::finish(std::chrono::steady_clock::time_point deadline) {
    if (failure_ || pid_ <= 0 || waiting_ > 0) {
        end();
        return std::nullopt;
    }
    close_input();
    bool open = true;
    while (open) {
        if (auto unasked = take_line()) return unasked;
        pollfd ready{reply_fd_, POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        open = read_available();
    }
    if (auto unasked = take_line()) return unasked;
    // A last line without its line break is as much output nobody asked for.
    if (taken_ < received_.size())
        return fail({BatchReply::Kind::unasked, shown(std::string_view(received_).substr(taken_))});
    end();
    return std::nullopt;
}

// A line of output: an error line whenever it comes; else the first line
// tells the protocol (numbered_answers_line, or an answer of protocol 1),
// and an answer must be the next one asked for.
std::optional<BatchReply> BatchPredictor::take_line() {
    for (;;) {
        const std::size_t end = received_.find('\n', taken_);
        if (end == std::string::npos) return std::nullopt;
        std::string_view line(received_.data() + taken_, end + 1 - taken_);
        taken_ = end + 1;
        if (line.starts_with("error: ")) {
            line.remove_suffix(1);
            return fail({BatchReply::Kind::error_line, std::string(line)});
        }
        if (protocol_ == 0) {
            protocol_ = line == numbered_answers_line ? 2 : 1;
            if (protocol_ == 2) continue;
        }
        if (waiting_ == 0) return fail({BatchReply::Kind::unasked, shown(line)});
        std::string_view answer = line;
        if (protocol_ == 2) {
            const std::size_t next = sent_ - waiting_ + 1;
            std::size_t number = 0;
            if (!take_vector_number(answer, number)) return fail({BatchReply::Kind::garbage, shown(line)});
            if (number < next || number > sent_) return fail({BatchReply::Kind::unasked, shown(line)});
            if (number > next) return fail({BatchReply::Kind::out_of_order, shown(line)});
        }
        --waiting_;
        std::string text(answer);
        if (!begins_with_two_numbers(text)) return fail({BatchReply::Kind::garbage, shown(line)});
        return BatchReply{BatchReply::Kind::answer, std::move(text)};
    }
}

BatchReply BatchPredictor::fail(BatchReply reply) {
    // A predictor that answered wrongly or fell silent gets no time to end by itself.
    const bool ending = reply.kind == BatchReply::Kind::died || reply.kind == BatchReply::Kind::error_line;
    if (!ending && pid_ > 0) {
        end_process_group(pid_);
        pid_ = -1;
    }
    end_within(ending_grace);
    if (reply.kind == BatchReply::Kind::died) reply.text = exit_text_;
    failure_ = reply;
    return reply;
}

void BatchPredictor::close_input() { close_fd(vector_fd_); }

void BatchPredictor::end() { end_within(own_end_grace); }

void BatchPredictor::end_within(std::chrono::milliseconds grace) {
    close_input();
    if (pid_ > 0) {
        const auto ended = wait_child_within(pid_, grace);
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
