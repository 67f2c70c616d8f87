#include "session/session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>

#include "base/child.hpp"
#include "base/interruption.hpp"
#include "base/replaced_file.hpp"
#include "evolution/selection.hpp"
#include "predictor/committee.hpp"
#include "problem/input_error.hpp"
#include "problem/text_file.hpp"
#include "problem/values_table.hpp"
#include "report/result_files.hpp"
#include "run/run.hpp"

namespace pelmora {
namespace {

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

std::uint64_t digest_or_fail(const char* path) {
    const std::optional<std::uint64_t> digest = file_digest(path);
    if (!digest) throw SessionError(std::string("can't read \"") + path + "\"");
    return *digest;
}

// A file that was at least mark.length bytes long at the checkpoint must be
// so still; what came after the checkpoint is cut off later.
void check_not_shorter(const std::string& path, const FileMark& mark) {
    if (mark.length < 0) return;
    const FileMark now = mark_of_path(path);
    if (now.length < mark.length)
        throw SessionError(quoted(path) + " is shorter than the checkpoint says (" + std::to_string(now.length) +
                           " bytes, checkpoint " + std::to_string(mark.length) + "): it was cut or lost");
}

// Cuts a file back to its length at the checkpoint; a file that did not exist
// then is removed.
void cut_back(const std::string& path, const FileMark& mark) {
    const int rc = mark.length < 0 ? ::unlink(path.c_str()) : ::truncate(path.c_str(), mark.length);
    if (rc != 0 && errno != ENOENT) throw SessionError("can't cut back " + quoted(path) + ": " + std::strerror(errno));
}

// A compressed console's frame ends at the latest at this size, so that
// what it holds back stays small whatever the checkpoint interval.
constexpr std::size_t frame_bytes = std::size_t{16} << 20;

bool due(std::chrono::steady_clock::time_point last, double interval) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - last).count() >= interval;
}

}  // namespace

Checkpoint read_checkpoint(const std::string& path) {
    const std::optional<std::string> text = read_text_file(path.c_str());
    if (!text) throw SessionError("can't read the checkpoint " + quoted(path) + ": " + std::strerror(errno));
    std::optional<Checkpoint> checkpoint = parse_checkpoint(*text);
    if (!checkpoint) throw SessionError("the checkpoint " + quoted(path) + " is damaged (its digest or format is wrong)");
    return std::move(*checkpoint);
}

// A Ctrl-C reaches the predictor and the listing too: what they fail to give
// after a stop signal is not an error of the run, and is never used. After
// each call the progress line may be redrawn.
template <typename Call>
auto Session::StoppableCommittee::unless_stopped(Call call) {
    if (stop_signal() != 0) throw StopRequested();
    try {
        auto answer = call();
        if (stop_signal() != 0) throw StopRequested();
        after_call_();
        return answer;
    } catch (const FatalError&) {
        if (stop_signal() != 0) throw StopRequested();
        throw;
    }
}

const std::vector<std::string>& Session::StoppableCommittee::list_members() {
    return *unless_stopped([this] { return &inner_.list_members(); });
}

Answer Session::StoppableCommittee::run_member(const std::string& weight_file, int predictor_number) {
    return unless_stopped([&] { return inner_.run_member(weight_file, predictor_number); });
}

Session::Session(SessionSettings settings, CommitteeBackend& committee)
    : settings_(std::move(settings)),
      committee_(committee, [this] { tick(); }),
      state_(*settings_.variant, committee_, stdout),
      candidates_(settings_.candidates.empty() ? 0 : settings_.top) {
    state_.pass_scorer = &noting_;
    state_.rng.source = [this] { return generator_.next(); };
    state_.seed_generator = [this] { generator_.seed_with(settings_.seed); };
    if (settings_.progress) progress_.emplace(stderr);
    state_.echo_error = [this](const std::string& text) { repeat_error(text); };
    state_.keep_result_file = [this](State&, std::string text) { keep_result_file(std::move(text)); };
}

Session::~Session() = default;

void Session::NotingScorer::score_pass(State& s) {
    if (inner)
        score_with_inner(s);
    else
        score_one_by_one(s);
    const int generation = (session_.passes_ + 1) / 2;
    ++session_.passes_;
    if (session_.settings_.candidates.empty()) return;
    session_.candidates_.note_pass(s, generation);
    // The initial populations are on file before generation 1 starts, so an
    // unwritable file shows at once.
    if (generation == 0) session_.write_candidates(false);
}

// A pass that a stop signal cut short is a stop, whatever it ended with:
// the stop then ends the compressed console's frame where the newest
// checkpoint's generation ended. (As a failure it would go through the run's
// normal end, which writes that frame out first and leaves the checkpoint
// with the console's length from before it.)
void Session::NotingScorer::score_with_inner(State& s) {
    try {
        inner->score_pass(s);
    } catch (const FatalError&) {
        if (stop_signal() != 0) throw StopRequested();
        throw;
    }
}

bool Session::read_input_digests() {
    values_digest_ = digest_or_fail("values");
    nn_input_digest_ = digest_or_fail("nn-input");
    return true;
}

bool Session::try_input_digests() {
    try {
        return read_input_digests();
    } catch (const SessionError&) {
        return false;
    }
}

int Session::run(const Checkpoint* resumed) {
    install_stop_handlers();
    int status = 1;
    try {
        if (resumed) check_resumable(*resumed);
        // A fresh run without its input files fails in the start-up with the
        // programs' own message on the console; a resumed one needs them.
        const bool inputs_read = resumed ? read_input_digests() : try_input_digests();
        open_files(resumed);
        if (!settings_.checkpoint.empty()) remove_stale_temporaries(settings_.checkpoint);
        if (!settings_.candidates.empty()) remove_stale_temporaries(settings_.candidates);
        state_.out = console_->stream();
        const bool from_start = !resumed || resumed->generation < 0;
        if (from_start && inputs_read && !settings_.checkpoint.empty()) write_checkpoint(serialise(checkpoint_now(-1)));
        status = run_guarded(state_, [&] {
            if (from_start) {
                start_up(state_);
                if (!inputs_read && read_input_digests() && !settings_.checkpoint.empty())
                    write_checkpoint(serialise(checkpoint_now(-1)));
                run_sequence(state_, [this](State& s, int g, bool stop) { return after_generation(s, g, stop); });
            } else {
                go_on_from(*resumed);
            }
            if (stop_signal() == 0) noting_.end_run(state_);
        });
        write_kept_result_file();
        console_->finish();
        check_console();
        if (record_) record_->write_out();
    } catch (const StopRequested&) {
        stop_now();
        return 1;
    } catch (const SessionError& problem) {
        write_kept_result_file();
        if (progress_) progress_->clear();
        std::fprintf(stderr, "pelmora-run: %s\n", problem.what());
        return 1;
    }
    if (progress_) progress_->finish(summary_text(figures()));
    if (stop_signal() != 0) stop_now();
    return status;
}

// Everything a resume needs is checked before anything is changed.
void Session::check_resumable(const Checkpoint& c) const {
    if (file_digest("values") != c.values_digest)
        throw SessionError("\"values\" changed since the checkpoint (or can't be read); the run can't go on");
    if (file_digest("nn-input") != c.nn_input_digest)
        throw SessionError("\"nn-input\" changed since the checkpoint (or can't be read); the run can't go on");
    const FileMark console = settings_.log.empty() ? mark_of_fd(STDOUT_FILENO) : mark_of_path(settings_.log);
    const std::string name = settings_.log.empty() ? "standard output" : quoted(settings_.log);
    if (console.length < 0 || console.device != c.console.device || console.inode != c.console.inode)
        throw SessionError(name + " is not the regular file the checkpointed run wrote its console to" +
                           (settings_.log.empty() ? " (append it to that file with >>)" : ""));
    if (console.length < c.console.length)
        throw SessionError(name + " is shorter than the checkpoint says (" + std::to_string(console.length) +
                           " bytes, checkpoint " + std::to_string(c.console.length) + "): it was cut or lost");
    check_not_shorter(snapshot_file_path, c.snapshot_file);
    if (!settings_.record.empty() && c.generation >= 0) check_not_shorter(settings_.record, c.record);
}

void Session::open_files(const Checkpoint* resumed) {
    const int fd = open_console(resumed);
    // A second processor takes the log's compression off the run's path;
    // on one processor the run compresses as it goes.
    console_ = std::make_unique<ConsoleFile>(fd, names_compressed_file(settings_.log), fd != STDOUT_FILENO,
                                             processor_count() >= 2);
    console_->on_write = [this] { tick(); };
    if (resumed) cut_back(snapshot_file_path, resumed->snapshot_file);
    if (settings_.record.empty()) return;
    if (resumed && resumed->generation >= 0)
        record_ = std::make_unique<Record>(settings_.record, resumed->record.length);
    else
        record_ = std::make_unique<Record>(settings_.record, settings_.variant->POPS);
}

// Standard output or the log, cut back to the checkpoint on a resume.
int Session::open_console(const Checkpoint* resumed) {
    int fd = STDOUT_FILENO;
    if (!settings_.log.empty()) {
        const int flags = O_WRONLY | O_CLOEXEC | (resumed ? 0 : O_CREAT | O_TRUNC);
        fd = ::open(settings_.log.c_str(), flags, 0644);
        if (fd < 0) throw SessionError("can't write the log " + quoted(settings_.log) + ": " + std::strerror(errno));
    }
    if (!settings_.checkpoint.empty() && mark_of_fd(fd).length < 0)
        throw SessionError("--checkpoint needs the console in a regular file: use --log FILE");
    if (resumed && (::ftruncate(fd, resumed->console.length) != 0 || ::lseek(fd, 0, SEEK_END) < 0))
        throw SessionError("can't cut back the console: " + std::string(std::strerror(errno)));
    return fd;
}

// Start-up again without its console lines (they are in the console
// already), the table, then the state of the checkpoint.
void Session::go_on_from(const Checkpoint& c) {
    std::FILE* console = state_.out;
    std::FILE* quiet = std::fopen("/dev/null", "we");
    if (!quiet) throw SessionError("can't open /dev/null");
    state_.out = quiet;
    start_up(state_);
    read_values(state_);
    state_.out = console;
    std::fclose(quiet);
    if (!restore_state(c, state_, generator_))
        throw SessionError("the checkpoint does not fit the variable table (its chromosomes have " +
                           std::to_string(c.size) + " genes)");
    candidates_.restore(c.candidates);
    passes_ = 2 * c.generation + 1;
    seconds_before_ = c.seconds;
    first_generation_ = c.generation + 1;
    generation_ = c.generation;
    evaluations_at_start_ = c.evaluations;
    early_end_ = c.early_end;
    history_ = c.history;
    continue_sequence(state_, c.generation, c.early_end != EarlyEnd::none,
                      [this](State& s, int g, bool stop) { return after_generation(s, g, stop); });
}

// The record row, the console handed on (a frame ended when a checkpoint is
// written or a second has passed), the checkpoint when it is due (always at
// the last generation and on a stop) and the progress line; true when
// --patience ends the run here. Generation 0 only starts the score history.
bool Session::after_generation(State& s, int g, bool stop) {
    if (g == 0) {
        out_of_patience(s, 0);
        return false;
    }
    generation_ = g;
    const bool flat = out_of_patience(s, g);
    if (stop)
        early_end_ = EarlyEnd::target_reached;
    else if (flat && g < s.variant.GENERATION_LIMIT)
        early_end_ = EarlyEnd::no_improvement;
    const bool last = early_end_ != EarlyEnd::none || g == s.variant.GENERATION_LIMIT;
    const bool checkpoint_due = !settings_.checkpoint.empty() &&
                                (last || stop_signal() != 0 || due(last_checkpoint_, settings_.checkpoint_interval));
    // The compressed console's frame and the record's rows go to their
    // files when a checkpoint needs them there, else once a second: a
    // frame and a record write per generation cost a long run 15 % more
    // compression and two system calls per generation. A killed run's log
    // and record read up to there.
    const bool hand_over = checkpoint_due || due(last_hand_over_, 1.0) || console_->held_back() >= frame_bytes;
    console_->settle();
    if (hand_over) console_->end_frame();
    // A checkpoint of a console or record with a gap would resume into a
    // file that lacks it: the first failed write ends the run before that.
    check_console();
    if (record_) record_->add_row(s, g, seconds());
    if (record_ && hand_over) record_->write_out();
    if (hand_over) last_hand_over_ = std::chrono::steady_clock::now();
    if (last || stop_signal() != 0) write_kept_result_file();
    if (last || stop_signal() != 0 || due(last_candidates_, 1.0)) write_candidates(last);
    if (!settings_.checkpoint.empty()) {
        // Taken every generation into the same storage, made into text only
        // when it is written: the text of every generation cost a long run
        // 7 % of its time, fresh storage 1 %.
        take_checkpoint(g, latest_);
        if (checkpoint_due) {
            write_kept_result_file();
            write_checkpoint(serialise(latest_));
        } else
            latest_unwritten_ = true;
    }
    if (progress_ && due(last_progress_, 1.0)) tick();
    if (stop_signal() != 0) throw StopRequested();
    return early_end_ == EarlyEnd::no_improvement;
}

// Takes generation g's leading score of the best population; true once it
// has not risen above the best so far for settings_.patience generations.
bool Session::out_of_patience(const State& s, int g) {
    const double leading = s.score(best_pop(s), 0);
    if (g == 0 || leading > history_.best) history_ = {leading, g};
    return settings_.patience > 0 && g - history_.improved_at >= settings_.patience;
}

void Session::check_console() const {
    if (console_->healthy()) return;
    const std::string name = settings_.log.empty() ? "standard output" : "the log " + quoted(settings_.log);
    throw SessionError("can't write " + name + ": " + std::strerror(console_->error()));
}

Checkpoint Session::checkpoint_now(int generation) const {
    Checkpoint c;
    take_checkpoint(generation, c);
    return c;
}

// Fills c, reusing the storage it has.
void Session::take_checkpoint(int generation, Checkpoint& c) const {
    c.arguments = settings_.arguments;
    c.seed = settings_.seed;
    c.values_digest = values_digest_;
    c.nn_input_digest = nn_input_digest_;
    c.generation = generation;
    c.early_end = early_end_;
    c.history = history_;
    c.console = mark_of_fd(console_->fd());
    c.snapshot_file = mark_of_path(snapshot_file_path);
    if (record_ && generation >= 0) c.record.length = record_->length();
    c.seconds = seconds();
    if (generation >= 0) save_state(state_, generator_, c);
    if (generation >= 0) c.candidates = candidates_.best();
}

// The candidates file, rewritten whole at most once a second, at the last
// generation and on a stop (a new file per generation costs more than the
// search in a long run). The table is read once, after start-up has read and
// checked it. Only the last one is synced to the disk: the checkpoint holds
// the candidates of every generation it saves, so a resumed run writes the
// file again.
void Session::write_candidates(bool last) {
    if (settings_.candidates.empty()) return;
    if (!table_) {
        try {
            table_ = read_values_table("values");
        } catch (const InputError& fault) {
            throw SessionError(std::string("can't read \"values\" for the candidates: ") + fault.what());
        }
        if (optimised_rows(table_->rows) != state_.SIZE)
            throw SessionError("\"values\" changed during the run; the candidates can't be written");
        units_ = units_of_table(*table_);
    }
    const int error = replace_file(settings_.candidates, candidates_csv(*table_, units_, candidates_.best()),
                                   last ? Durability::durable : Durability::plain);
    errno = error;
    last_candidates_ = std::chrono::steady_clock::now();
    if (error != 0)
        throw SessionError("can't write the candidates " + quoted(settings_.candidates) + ": " +
                           std::strerror(errno));
}

// The result file is replaced at most once a second: a new file per
// generation costs more than the search itself in a long run. It is written
// at once while the last attempt failed, so that the console tells the
// failure in every generation as the programs' does, and always at the last
// generation, before a checkpoint, on a stop and when the run fails, so that
// the file is the programs' whenever the run is no longer going on.
void Session::keep_result_file(std::string text) {
    unwritten_result_file_ = std::move(text);
    if (result_file_failed_ || stop_signal() != 0 || due(last_result_file_, 1.0)) write_kept_result_file();
}

void Session::write_kept_result_file() {
    if (!unwritten_result_file_) return;
    result_file_failed_ = !write_result_text(state_, *unwritten_result_file_);
    unwritten_result_file_.reset();
    last_result_file_ = std::chrono::steady_clock::now();
}

void Session::write_checkpoint(const std::string& text) {
    if (settings_.before_checkpoint) settings_.before_checkpoint();
    if (!replace_file_atomically(settings_.checkpoint, text))
        throw SessionError("can't write the checkpoint " + quoted(settings_.checkpoint) + ": " +
                           std::strerror(errno));
    latest_unwritten_ = false;
    last_checkpoint_ = std::chrono::steady_clock::now();
}

// An error line of the console, repeated on standard error: the console is
// normally a log file nobody watches. A message told before (a result file
// that can't be written, every generation) is not told again.
void Session::repeat_error(const std::string& text) {
    if (!told_errors_.insert(text).second) return;
    if (progress_) progress_->clear();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) std::fprintf(stderr, "pelmora-run: %s\n", line.c_str());
}

double Session::seconds() const {
    return seconds_before_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

ProgressFigures Session::figures() const {
    const State& s = state_;
    ProgressFigures f;
    f.generation = generation_;
    f.limit = s.variant.GENERATION_LIMIT;
    f.target_score = s.target_1;
    f.target_value = s.target_0;
    if (generation_ > 0) {
        const int b = best_pop(s);
        f.best_score = s.score(b, 0);
        f.prediction = s.result(b, 0);
    }
    f.evaluations = s.e;
    f.cache_answers = s.counters.cache_answers;
    f.seconds = seconds();
    const double here = f.seconds - seconds_before_;
    if (here > 0.0) f.evaluations_per_second = static_cast<double>(s.e - evaluations_at_start_) / here;
    const int done_here = generation_ - first_generation_ + 1;
    if (done_here > 0) f.seconds_left = here / done_here * (f.limit - generation_);
    return f;
}

// Redraws the progress line at most about once a second.
void Session::tick() {
    if (!progress_ || !due(last_progress_, 1.0)) return;
    last_progress_ = std::chrono::steady_clock::now();
    progress_->show(progress_text(figures()));
}

// The safe point after a stop signal: the newest checkpoint on disk and the
// console written out.
void Session::stop_now() {
    write_kept_result_file();
    // The latest checkpoint's generation ended after the compressed console's
    // last frame: its frame ends now, before what came after it.
    // (A frame or rows that could not be written leave the last written
    // checkpoint.)
    if (console_ && console_->end_frame() && latest_unwritten_) {
        if (console_->healthy())
            latest_.console = mark_of_fd(console_->fd());
        else
            latest_unwritten_ = false;
    }
    try {
        if (record_) record_->write_out();
    } catch (const SessionError& problem) {
        std::fprintf(stderr, "pelmora-run: %s\n", problem.what());
        latest_unwritten_ = false;
    }
    if (latest_unwritten_ && !replace_file_atomically(settings_.checkpoint, serialise(latest_)))
        std::fprintf(stderr, "pelmora-run: can't write the checkpoint: %s\n", std::strerror(errno));
    if (progress_) progress_->clear();
    console_.reset();
    record_.reset();
    std::fprintf(stderr, "pelmora-run: stopped by signal %d (%s)%s%s\n", stop_signal(), strsignal(stop_signal()),
                 settings_.checkpoint.empty() ? "" : "; go on with: pelmora-run --resume ",
                 settings_.checkpoint.c_str());
}

}  // namespace pelmora
