/*
 * Turns a run's state into checkpoint text and back, and marks files by device, inode and length.
 * save_state copies the populations, results, counters and generator into a Checkpoint, and
 * serialise writes that as keyed lines closed by a digest line. parse_checkpoint tests the first
 * line and the digest before a Reader walks the body, and restore_state then puts the values back
 * into a state of the same shape. The lines carry no index, so serialise and parse_body must name
 * the same keys in the same order; a new field needs a change in both, and a new version if older
 * text is still to be read.
 */
#include "session/checkpoint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/replaced_file.hpp"
#include "problem/text_file.hpp"

namespace pelmora {
namespace {

// Version 1 had no score history (and no end without improvement).
constexpr const char* first_line = "pelmora-run checkpoint 2\n";
// Must stay as long as first_line: parse_checkpoint cuts strlen(first_line) characters off the
// text whichever version it found.
constexpr const char* first_line_of_version_1 = "pelmora-run checkpoint 1\n";

// The seed 0 is part of the format: with another seed, checkpoints already written would no longer
// match their digest line.
std::uint64_t digest_of(const char* data, std::size_t size) { return XXH64(data, size, 0); }

void append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& text, const char* format, ...) {
    // One call may format at most 127 characters, since n is the length wanted, not the length
    // stored. Text of unbounded length, such as an argument, is therefore added with += and genes
    // go in one call each.
    char buffer[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    text.append(buffer, static_cast<std::size_t>(n));
}

void append_mark(std::string& text, const char* key, const FileMark& mark) {
    append(text, "%s %" PRIu64 " %" PRIu64 " %" PRId64 "\n", key, mark.device, mark.inode, mark.length);
}

// Reads the fields of serialise()'s text in order; any mismatch fails it.
class Reader {
public:
    // Failure is sticky: once ok_ is false every read fails too and moves nothing, so callers may
    // read a whole group of fields and ask ok() once. Until they have asked, the values returned
    // mean nothing.
    explicit Reader(const std::string& text) : text_(text) {}
    bool ok() const { return ok_; }

    // Takes the key and the blank after it. The blank is part of the test, so "seed" does not
    // match a line that starts with "seeds ".
    void key(const char* expected) {
        const std::size_t n = std::strlen(expected);
        if (!ok_ || text_.compare(pos_, n, expected) != 0 || pos_ + n >= text_.size() || text_[pos_ + n] != ' ')
            ok_ = false;
        else
            pos_ += n + 1;
    }
    std::int64_t integer() {
        const std::string word = next_word();
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(word.c_str(), &end, 10);
        // strtoll gives 0 for an empty word without complaint, hence the test for one; an overflow
        // shows only in errno, which is why it is cleared first.
        if (word.empty() || *end != '\0' || errno != 0) ok_ = false;
        return value;
    }
    std::uint64_t unsigned_integer() {
        const std::string word = next_word();
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(word.c_str(), &end, 10);
        // strtoull takes "-1" and wraps it round to 18446744073709551615, so a minus sign is
        // refused by hand.
        if (word.empty() || word[0] == '-' || *end != '\0' || errno != 0) ok_ = false;
        return value;
    }
    // Reads the hexadecimal form that %a writes, which gives back exactly the same finite double:
    // 0.1 travels as 0x1.999999999999ap-4.
    double real() {
        const std::string word = next_word();
        char* end = nullptr;
        const double value = std::strtod(word.c_str(), &end);
        if (word.empty() || *end != '\0') ok_ = false;
        return value;
    }
    // A string written as its length, a blank and its bytes.
    std::string counted() {
        // integer() has also taken the blank, so pos_ is at the first byte of the string. As the
        // length decides where it ends, an argument may hold blanks and line ends: "5 a b\nc"
        // gives the five bytes after the first blank.
        const std::int64_t n = integer();
        if (!ok_ || n < 0 || static_cast<std::size_t>(n) > text_.size() - pos_) {
            ok_ = false;
            return {};
        }
        std::string value = text_.substr(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return value;
    }
    // next_word leaves the line end unread for this check, so a line with a field too many fails
    // here, and one with a field too few fails at the empty word.
    void line_end() {
        if (!ok_ || pos_ >= text_.size() || text_[pos_] != '\n')
            ok_ = false;
        else
            ++pos_;
    }
    bool at_end() const { return pos_ == text_.size(); }

private:
    // The characters up to the next blank or line end, and the blank.
    std::string next_word() {
        if (!ok_) return {};
        const std::size_t end = text_.find_first_of(" \n", pos_);
        if (end == std::string::npos) {
            ok_ = false;
            return {};
        }
        std::string word = text_.substr(pos_, end - pos_);
        // A blank is taken, a line end is not: in "12 34\n" the first call leaves pos_ at 3, the
        // second at 5, on the line end.
        pos_ = text_[end] == ' ' ? end + 1 : end;
        return word;
    }

    // Not a copy: the text must outlive the Reader.
    const std::string& text_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

FileMark read_mark(Reader& in, const char* key) {
    in.key(key);
    FileMark mark;
    mark.device = in.unsigned_integer();
    mark.inode = in.unsigned_integer();
    mark.length = in.integer();
    in.line_end();
    return mark;
}

std::int64_t read_field(Reader& in, const char* key) {
    in.key(key);
    const std::int64_t value = in.integer();
    in.line_end();
    return value;
}

// The section is there only when the run keeps candidates.
bool parse_candidates(Reader& in, Checkpoint& c) {
    const std::int64_t count = read_field(in, "candidates");
    // Checked before the resize, so that a bad count can't ask for a huge allocation.
    if (!in.ok() || count < 0 || count > 100000) return false;
    c.candidates.resize(static_cast<std::size_t>(count));
    for (Candidate& candidate : c.candidates) {
        in.key("candidate");
        candidate.first_generation = static_cast<int>(in.integer());
        candidate.score = in.real();
        candidate.prediction = in.real();
        candidate.error = in.real();
        // Needs c.size, so the shape line must have been read and checked before this section.
        candidate.genes.resize(static_cast<std::size_t>(c.size));
        // Every float is exact as a double, so the way through double and back changes no gene.
        for (float& gene : candidate.genes) gene = static_cast<float>(in.real());
        in.line_end();
    }
    return in.ok();
}

bool parse_body(Reader& in, Checkpoint& c, int version) {
    const std::int64_t arguments = read_field(in, "arguments");
    // Asking ok() on each round ends the loop at the first bad argument, whatever count was read.
    for (std::int64_t i = 0; in.ok() && i < arguments; ++i) {
        c.arguments.push_back(in.counted());
        in.line_end();
    }
    // The full unsigned range up to 4294967295 fits the 64-bit integer read here, so the cast
    // loses nothing of a seed that serialise wrote.
    c.seed = static_cast<std::uint32_t>(read_field(in, "seed"));
    in.key("digests");
    c.values_digest = in.unsigned_integer();
    c.nn_input_digest = in.unsigned_integer();
    in.line_end();
    c.generation = static_cast<int>(read_field(in, "generation"));
    const std::int64_t early_end = read_field(in, "stopped");
    // Tested before the cast, so that early_end holds a named value. Version 1 knew only 0 and 1;
    // 2, no_improvement, is refused there.
    if (early_end < 0 || early_end > (version == 1 ? 1 : 2)) return false;
    c.early_end = static_cast<EarlyEnd>(early_end);
    // For version 1 the history keeps its defaults, best 0.0 and improved_at 0.
    if (version >= 2) {
        in.key("history");
        c.history.best = in.real();
        c.history.improved_at = static_cast<int>(in.integer());
        in.line_end();
    }
    c.evaluations = static_cast<std::int32_t>(read_field(in, "evaluations"));
    c.counters.cache_answers = read_field(in, "cache_answers");
    c.counters.predictor_runs = read_field(in, "predictor_runs");
    c.draws = read_field(in, "draws");
    in.key("generator");
    c.generator.front = static_cast<int>(in.integer());
    for (auto& word : c.generator.table) word = static_cast<std::int32_t>(in.integer());
    in.line_end();
    c.console = read_mark(in, "console");
    c.snapshot_file = read_mark(in, "temp_output");
    c.record = read_mark(in, "record");
    in.key("seconds");
    c.seconds = in.real();
    in.line_end();
    in.key("shape");
    c.pops = static_cast<int>(in.integer());
    c.chromos = static_cast<int>(in.integer());
    c.size = static_cast<int>(in.integer());
    in.line_end();
    if (!in.ok() || c.pops < 0 || c.chromos < 0 || c.size < 0 || c.pops * c.chromos > 10000 || c.size > 1000 ||
        c.generator.front < 0 || c.generator.front >= GlibcRandom::degree)
        return false;
    c.slots.resize(static_cast<std::size_t>(c.pops * c.chromos));
    for (SavedSlot& slot : c.slots) {
        in.key("slot");
        slot.score = in.real();
        slot.result = in.real();
        slot.error = in.real();
        slot.genes.resize(static_cast<std::size_t>(c.size));
        for (float& gene : slot.genes) gene = static_cast<float>(in.real());
        in.line_end();
    }
    // The text may end after the slots, which means no candidates. Otherwise the rest must be a
    // candidates section, and the second at_end() refuses anything after it.
    return in.ok() && (in.at_end() || parse_candidates(in, c)) && in.at_end();
}

}  // namespace

// Fills only what the state and the generator hold. The arguments, seed, digests, generation,
// early end, history, file marks, seconds and candidates are left as they are, for the caller to
// set.
void save_state(const State& s, const GlibcRandom& generator, Checkpoint& into) {
    into.evaluations = s.e;
    into.counters = s.counters;
    into.draws = s.rng.draws;
    into.generator = generator.snapshot();
    into.pops = s.variant.POPS;
    into.chromos = s.variant.CHROMOS;
    into.size = s.SIZE;
    // Into the slots there are: a checkpoint taken every generation keeps its storage.
    into.slots.resize(static_cast<std::size_t>(s.variant.POPS) * static_cast<std::size_t>(s.variant.CHROMOS));
    // k equals p * CHROMOS + c: with 20 chromosomes, population 2 and chromosome 3 go to slot 43.
    // restore_state counts the same way.
    std::size_t k = 0;
    for (int p = 0; p < s.variant.POPS; ++p) {
        for (int c = 0; c < s.variant.CHROMOS; ++c, ++k) {
            const float* genes = s.pop.at(p, c);
            SavedSlot& slot = into.slots[k];
            slot.genes.assign(genes, genes + s.SIZE);
            slot.score = s.score(p, c);
            slot.result = s.result(p, c);
            slot.error = s.error(p, c);
        }
    }
}

bool restore_state(const Checkpoint& from, State& s, GlibcRandom& generator) {
    // Compared before anything is written: on false, the state and the generator are unchanged.
    if (from.pops != s.variant.POPS || from.chromos != s.variant.CHROMOS || from.size != s.SIZE) return false;
    s.e = from.evaluations;
    s.counters = from.counters;
    s.rng.draws = from.draws;
    generator.restore(from.generator);
    std::size_t k = 0;
    for (int p = 0; p < s.variant.POPS; ++p) {
        for (int c = 0; c < s.variant.CHROMOS; ++c, ++k) {
            const SavedSlot& slot = from.slots[k];
            // Copies into storage the state already has, so start-up must have allocated it first.
            std::copy(slot.genes.begin(), slot.genes.end(), s.pop.at(p, c));
            s.score(p, c) = slot.score;
            s.result(p, c) = slot.result;
            s.error(p, c) = slot.error;
        }
    }
    return true;
}

// Reals are written with %a, not in decimal, so that a continued run starts from the same bits.
std::string serialise(const Checkpoint& c) {
    std::string text = first_line;
    append(text, "arguments %zu\n", c.arguments.size());
    for (const std::string& argument : c.arguments) {
        append(text, "%zu ", argument.size());
        text += argument;
        text += '\n';
    }
    append(text, "seed %" PRIu32 "\n", c.seed);
    append(text, "digests %" PRIu64 " %" PRIu64 "\n", c.values_digest, c.nn_input_digest);
    append(text, "generation %d\nstopped %d\n", c.generation, static_cast<int>(c.early_end));
    append(text, "history %a %d\n", c.history.best, c.history.improved_at);
    append(text, "evaluations %" PRId32 "\n", c.evaluations);
    append(text, "cache_answers %" PRId64 "\npredictor_runs %" PRId64 "\n", c.counters.cache_answers,
           c.counters.predictor_runs);
    append(text, "draws %ld\ngenerator %d", c.draws, c.generator.front);
    for (const std::int32_t word : c.generator.table) append(text, " %" PRId32, word);
    text += '\n';
    append_mark(text, "console", c.console);
    append_mark(text, "temp_output", c.snapshot_file);
    append_mark(text, "record", c.record);
    append(text, "seconds %a\nshape %d %d %d\n", c.seconds, c.pops, c.chromos, c.size);
    for (const SavedSlot& slot : c.slots) {
        append(text, "slot %a %a %a", slot.score, slot.result, slot.error);
        for (const float gene : slot.genes) append(text, " %a", static_cast<double>(gene));
        text += '\n';
    }
    // An empty list writes no section at all, which parse_body accepts as the end of the text.
    if (!c.candidates.empty()) append(text, "candidates %zu\n", c.candidates.size());
    for (const Candidate& candidate : c.candidates) {
        append(text, "candidate %d %a %a %a", candidate.first_generation, candidate.score, candidate.prediction,
               candidate.error);
        for (const float gene : candidate.genes) append(text, " %a", static_cast<double>(gene));
        text += '\n';
    }
    // The digest is computed before append adds its line, so it covers everything up to the word
    // "digest". The 16 digits are padded with zeros, the form parse_checkpoint builds to compare.
    append(text, "digest %016" PRIx64 "\n", digest_of(text.data(), text.size()));
    return text;
}

std::optional<Checkpoint> parse_checkpoint(const std::string& text) {
    // The last occurrence counts, because an argument may contain the same word. The "digests"
    // line can't match, as an "s" stands where the blank is sought.
    const std::size_t digest_at = text.rfind("digest ");
    const int version = text.starts_with(first_line) ? 2 : text.starts_with(first_line_of_version_1) ? 1 : 0;
    if (version == 0 || digest_at == std::string::npos || !text.ends_with("\n")) return {};
    char expected[32];
    std::snprintf(expected, sizeof expected, "digest %016" PRIx64 "\n", digest_of(text.data(), digest_at));
    // Compares through to the end of the text, so bytes added after the digest line fail as well.
    if (text.compare(digest_at, std::string::npos, expected) != 0) return {};
    // The digest line lies behind the first line, which doesn't contain the word, so the length
    // can't go below zero. The body stays in a local variable because the Reader only refers to
    // it.
    const std::string body = text.substr(std::strlen(first_line), digest_at - std::strlen(first_line));
    Reader in(body);
    Checkpoint checkpoint;
    if (!parse_body(in, checkpoint, version)) return {};
    return checkpoint;
}

bool replace_file_atomically(const std::string& path, const std::string& text) {
    const int error = replace_file(path, text, Durability::durable);
    // replace_file returns its error number, 0 for success; here it moves into errno, which a
    // success therefore sets to 0.
    errno = error;
    return error == 0;
}

void remove_stale_temporaries(const std::string& path) {
    const std::filesystem::path target(path);
    // A bare file name has no parent path, and an empty path can't be listed; "." stands for the
    // current directory.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string name_of_target = target.filename().string();
    std::error_code ignored;
    // If the folder can't be opened, the iterator is at its end at once and nothing is removed.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (is_temporary_of(name, name_of_target) && entry.is_regular_file(ignored))
            std::filesystem::remove(entry.path(), ignored);
    }
}

std::optional<std::uint64_t> file_digest(const char* path) {
    const std::optional<std::string> text = read_text_file(path);
    if (!text) return {};
    return digest_of(text->data(), text->size());
}

namespace {
// Widens the platform's types to the fixed widths that the checkpoint text uses.
FileMark mark_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size)};
}
}  // namespace

FileMark mark_of_path(const std::string& path) {
    struct stat st {};
    // Any failure of stat, not just a missing file, gives the default mark with length -1.
    if (::stat(path.c_str(), &st) != 0) return {};
    return mark_of(st);
}

FileMark mark_of_fd(int fd) {
    struct stat st {};
    // A terminal or a pipe has no stored length to come back to, so it gets the default mark too,
    // like a descriptor that fstat refuses.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return mark_of(st);
}

}  // namespace pelmora
