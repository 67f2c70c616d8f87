#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

// How one question to a batch predictor ended.
struct BatchReply {
    enum class Kind {
        answer,       // text: the answer line, line break included
        error_line,   // text: the predictor's "error: ..." line, without its line break
        garbage,      // text: what it wrote instead of an answer, shown for a message
        died,         // text: how it ended, e.g. "exit status 3"
        silent,       // no answer within the time allowed
        not_started,  // text: why the program could not be started
        unasked,      // text: output nobody asked for, shown for a message
        out_of_order, // text: a numbered answer to a later vector than the next, shown
        stopped,      // a stop signal came while waiting
        not_asked,    // left out after an earlier failure
    };
    Kind kind = Kind::answer;
    std::string text;
};

// The message that ends a run when the batch predictor of weight_file did
// not answer, one line with its line break; `timeout` is the time it had.
std::string failure_message(const BatchReply& reply, const std::string& weight_file,
                            std::optional<std::chrono::milliseconds> timeout);

// How a batch predictor is started: the program by its path (absolute, as
// the working directory changes before it runs), its arguments with argv[0],
// and the folder it works in.
struct BatchCommand {
    std::string program;
    std::vector<std::string> argv;
    std::string folder;
};

// The environment variable that offers a batch predictor the numbered
// answers of protocol 2, and the line with which a predictor takes it up.
inline constexpr const char* batch_protocol_variable = "PELMORA_BATCH_PROTOCOL";
inline constexpr std::string_view numbered_answers_line = "pelmora-batch 2\n";

// While one exists, SIGPIPE is held back for this thread, so that a write
// to a predictor that is gone fails with EPIPE instead of ending this
// program; one such write raised is taken when the last one goes. Nested
// holds cost nothing.
class PipeSignalHold {
public:
    PipeSignalHold();
    ~PipeSignalHold();
    PipeSignalHold(const PipeSignalHold&) = delete;
    PipeSignalHold& operator=(const PipeSignalHold&) = delete;
};

// One long-lived "generate44 --batch" process (docs/predictor-formats.md),
// in a process group of its own, answering input vectors over pipes in the
// order it was sent them. Many vectors may be on their way at once: they
// are written without blocking as the pipe takes them, while the answers
// are read. It is offered protocol 2, numbered answers: with a predictor
// that takes it up, every answer is checked to be the one to the next
// vector. Its standard error is this program's. Ended when it is
// destroyed; when this program dies, the predictor sees the end of its
// input and ends.
class BatchPredictor {
public:
    explicit BatchPredictor(const BatchCommand& command);
    ~BatchPredictor();
    BatchPredictor(const BatchPredictor&) = delete;
    BatchPredictor& operator=(const BatchPredictor&) = delete;

    // Sends one vector (the bytes of norm_test.in) and waits for its reply;
    // no timeout waits for ever. A stop signal ends the wait (`stopped`).
    BatchReply ask(std::string_view vector, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // The parts of ask for a caller that waits on many predictors. send
    // queues a vector; write_some writes what the pipe takes now (first
    // after a pass's sends, then when wants_to_write(), on vector_fd() ready
    // for writing); read_some reads
    // what there is (on reply_fd() readable) and gives the replies that are
    // complete, in the order the vectors were sent. A failure is the last
    // reply it gives; every question after it is then not answered.
    void send(std::string_view vector);
    bool wants_to_write() const { return failure_ == std::nullopt && written_ < outgoing_.size(); }
    int vector_fd() const { return vector_fd_; }
    int reply_fd() const { return reply_fd_; }
    void write_some();
    std::vector<BatchReply> read_some();
    // Questions sent whose reply has not come.
    std::size_t waiting() const { return waiting_; }

    // With nothing waiting, output already there was asked for by nobody:
    // that failure (kind `unasked`), or nothing. Reads without blocking.
    std::optional<BatchReply> check_quiet();
    // True once the predictor numbers its answers (protocol 2): an answer
    // that comes late is then known by its number, with no check needed.
    bool numbered() const { return protocol_ == 2; }

    // The end of its work: closes its input and reads what it still writes
    // until it ends, at most until `deadline`. A line in it was asked for
    // by nobody: that failure. Then it is ended as by end().
    std::optional<BatchReply> finish(std::chrono::steady_clock::time_point deadline);

    // Ends a predictor that is taking too long: the reply `silent`.
    BatchReply time_out() { return fail({BatchReply::Kind::silent, {}}); }

    // False once it failed or ended; it then answers nothing more, and
    // failure() says why.
    bool alive() const { return pid_ > 0 && !failure_; }
    BatchReply failure() const { return failure_.value_or(BatchReply{BatchReply::Kind::died, exit_text_}); }

    // Closes its input so that it ends by itself (many at once end faster
    // this way), then end() waits for it.
    void close_input();
    // Waits a moment for it to end, then ends its process group.
    void end();

private:
    BatchReply fail(BatchReply reply);
    void end_within(std::chrono::milliseconds grace);
    std::optional<BatchReply> take_line();
    // Reads what the pipe holds; false at its end.
    bool read_available();

    pid_t pid_ = -1;
    int vector_fd_ = -1;
    int reply_fd_ = -1;
    std::string outgoing_;     // vectors sent, from written_ on not yet written
    std::size_t written_ = 0;
    std::size_t waiting_ = 0;
    std::size_t sent_ = 0;      // vectors sent in its life
    int protocol_ = 0;          // 0 until its first line says: 1 or 2
    std::string received_;
    std::size_t taken_ = 0;    // bytes of received_ already taken as replies
    std::optional<BatchReply> failure_;
    std::string exit_text_;
};

}  // namespace pelmora
