#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/state.hpp"
#include "session/candidates.hpp"
#include "session/glibc_random.hpp"

namespace pelmora {

// The identity and size of a file at the moment of a checkpoint.
struct FileMark {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t length = -1;  // -1: the file did not exist
};

// One chromosome slot with its results.
struct SavedSlot {
    std::vector<float> genes;
    double score = 0.0;
    double result = 0.0;
    double error = 0.0;
};

// Why a run's generations ended before the generation limit, if they did.
enum class EarlyEnd { none = 0, target_reached = 1, no_improvement = 2 };

// The best leading score of the best population so far, and the generation
// that first reached it (0: the initial populations); what --patience counts from.
struct ScoreHistory {
    double best = 0.0;
    int improved_at = 0;
};

// Everything needed to continue a run at the end of a generation, or, with
// generation -1, to start it again from the beginning.
struct Checkpoint {
    std::vector<std::string> arguments;  // the run's command line, program name excluded
    std::uint32_t seed = 0;
    std::uint64_t values_digest = 0;
    std::uint64_t nn_input_digest = 0;
    int generation = -1;
    EarlyEnd early_end = EarlyEnd::none;  // set: the run's generations are over
    ScoreHistory history{};
    std::int32_t evaluations = 0;
    ScoringCounters counters{};
    long draws = 0;
    GlibcRandom::Snapshot generator{};
    FileMark console{};
    FileMark snapshot_file{};  // temp_output
    FileMark record{};
    double seconds = 0.0;  // run time so far
    int pops = 0;
    int chromos = 0;
    int size = 0;
    std::vector<SavedSlot> slots;  // population by population, slot by slot
    std::vector<Candidate> candidates;  // --candidates: the best so far
};

// Takes the populations, results, counters and generator of a state.
void save_state(const State& s, const GlibcRandom& generator, Checkpoint& into);
// Puts them back into a state sized by start-up; false if the shapes differ.
bool restore_state(const Checkpoint& from, State& s, GlibcRandom& generator);

// The checkpoint as text, ending with a digest of everything before it.
std::string serialise(const Checkpoint& checkpoint);
// Parses serialise()'s text; nothing when it is damaged in any way.
std::optional<Checkpoint> parse_checkpoint(const std::string& text);

// Replaces path by text atomically and durably (replace_file). False (with
// errno) on failure.
bool replace_file_atomically(const std::string& path, const std::string& text);

// Removes what replace_file_atomically left of path when the process was
// killed while writing: regular files with the names of its temporaries
// (is_temporary_of), and no other file.
void remove_stale_temporaries(const std::string& path);

// A digest of a file's content, or nothing when it cannot be read.
std::optional<std::uint64_t> file_digest(const char* path);

// The identity and size of the file at path, or of an open descriptor.
FileMark mark_of_path(const std::string& path);
FileMark mark_of_fd(int fd);

}  // namespace pelmora
