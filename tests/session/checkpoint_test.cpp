// The checkpoint text: an exact round trip, and every damage detected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "session/checkpoint.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::session_tests {
namespace {

using testing::read_file;

// Values picked to strain a text format: the largest 32-bit and 64-bit unsigned numbers, infinity,
// signed zeros and fractions without a finite decimal form. The round trip, the damage tests and
// the first-version test all start from it.
Checkpoint sample() {
    Checkpoint c;
    // Blanks, quotes, a line break and an empty last argument: a format that merely split on
    // blanks or lines would lose or merge them.
    c.arguments = {"--seed", "17", "--log", "a name with 'quotes',\nline break and blanks.zst", ""};
    c.seed = 4294967295U;
    c.values_digest = 18446744073709551615ULL;
    c.nn_input_digest = 12345;
    c.generation = 512;
    c.early_end = EarlyEnd::no_improvement;
    c.history = {1.0 / 3.0, 500};
    c.evaluations = 61500;
    c.counters = {40000, 21500};
    c.draws = 9876543210L;
    // One draw moves the generator off its freshly seeded state before the snapshot is taken.
    GlibcRandom generator(99);
    generator.next();
    c.generator = generator.snapshot();
    c.console = {2049, 77, 123456789012};
    c.snapshot_file = {2049, 78, -1};
    c.record = {0, 0, 4096};
    c.seconds = 12.345678901234567;
    // Keep these in step with the slots below: 2 pops of 2 chromos make 4 slots, each with 3
    // genes.
    c.pops = 2;
    c.chromos = 2;
    c.size = 3;
    const double inf = std::numeric_limits<double>::infinity();
    c.slots = {{{-0.5F, 1.0e-30F, 3.4e38F}, inf, 10.000001, 0.1},
               {{0.0F, -0.0F, 1.1F / 3.0F}, 1.0 / 3.0, -2.5e-300, 7.0},
               {{1.0F, 2.0F, 3.0F}, 0.0, 1.0, 2.0},
               {{4.0F, 5.0F, 6.0F}, 5e-324, 1e308, -0.0}};
    c.candidates = {{{0.25F, 1.1F / 3.0F, -0.5F}, inf, 650.125, 40.0625, 0},
                    {{0.5F, 1.0e-30F, 3.4e38F}, 1.0 / 3.0, -2.5e-300, 1e308, 9999}};
    return c;
}

void expect_equal(const Checkpoint& a, const Checkpoint& b) {
    EXPECT_EQ(a.arguments, b.arguments);
    EXPECT_EQ(a.seed, b.seed);
    EXPECT_EQ(a.values_digest, b.values_digest);
    EXPECT_EQ(a.nn_input_digest, b.nn_input_digest);
    EXPECT_EQ(a.generation, b.generation);
    EXPECT_EQ(a.early_end, b.early_end);
    EXPECT_EQ(a.history.best, b.history.best);
    EXPECT_EQ(a.history.improved_at, b.history.improved_at);
    EXPECT_EQ(a.evaluations, b.evaluations);
    EXPECT_EQ(a.counters.cache_answers, b.counters.cache_answers);
    EXPECT_EQ(a.counters.predictor_runs, b.counters.predictor_runs);
    EXPECT_EQ(a.draws, b.draws);
    EXPECT_EQ(a.generator.table, b.generator.table);
    EXPECT_EQ(a.generator.front, b.generator.front);
    // Only the first entry has to name std::pair; the braces after it take the type deduced from
    // it.
    for (const auto& [x, y] : {std::pair{a.console, b.console}, {a.snapshot_file, b.snapshot_file}, {a.record, b.record}}) {
        EXPECT_EQ(x.device, y.device);
        EXPECT_EQ(x.inode, y.inode);
        EXPECT_EQ(x.length, y.length);
    }
    EXPECT_EQ(a.seconds, b.seconds);
    EXPECT_EQ(a.candidates, b.candidates);
    // ASSERT, because the loop indexes both vectors by a's size. It leaves only this function, so
    // the calling test goes on.
    ASSERT_EQ(a.slots.size(), b.slots.size());
    for (std::size_t k = 0; k < a.slots.size(); ++k) {
        // Bit for bit: signs of zeros and subnormal values included.
        EXPECT_EQ(std::memcmp(a.slots[k].genes.data(), b.slots[k].genes.data(), a.slots[k].genes.size() * sizeof(float)), 0)
            << "slot " << k;
        for (const auto& [x, y] : {std::pair{a.slots[k].score, b.slots[k].score}, {a.slots[k].result, b.slots[k].result},
                                   {a.slots[k].error, b.slots[k].error}})
            EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "slot " << k << ": " << x << " vs " << y;
    }
}

TEST(Checkpoint, RoundTripIsExact) {
    const Checkpoint original = sample();
    const std::optional<Checkpoint> back = parse_checkpoint(serialise(original));
    ASSERT_TRUE(back.has_value());
    expect_equal(original, *back);
}

TEST(Checkpoint, ARunWithoutCandidatesHasNoSuchSection) {
    Checkpoint without = sample();
    without.candidates.clear();
    const std::string text = serialise(without);
    // The search covers the whole text, arguments included, so sample() must not have an argument
    // containing this word.
    EXPECT_EQ(text.find("candidate"), std::string::npos);
    const std::optional<Checkpoint> back = parse_checkpoint(text);
    ASSERT_TRUE(back.has_value());
    expect_equal(without, *back);
}

TEST(Checkpoint, EveryChangedOrMissingByteIsDetected) {
    const std::string text = serialise(sample());
    for (std::size_t at = 0; at < text.size(); ++at) {
        std::string damaged = text;
        // Flipping one bit guarantees a different byte, and often a plausible one: '0' (0x30)
        // becomes '4' (0x34), a number that still parses, so checking the syntax alone would not
        // be enough.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x04);
        ASSERT_FALSE(parse_checkpoint(damaged).has_value()) << "byte " << at << " changed";
    }
    // Starts with the empty text and then tries every seventh length, so cuts fall inside lines as
    // well.
    for (std::size_t length = 0; length < text.size(); length += 7)
        ASSERT_FALSE(parse_checkpoint(text.substr(0, length)).has_value()) << "cut at " << length;
    EXPECT_FALSE(parse_checkpoint(text + "x").has_value());
    EXPECT_FALSE(parse_checkpoint(text + text).has_value());
}

// A checkpoint of the first version, without score history: written
// before --patience existed, it is still resumed.
TEST(Checkpoint, FirstVersionIsStillRead) {
    // Builds the old text from today's: drop the history line, change the heading, then compute
    // the digest anew. The digest must come last, since it covers the edited text.
    Checkpoint c = sample();
    c.early_end = EarlyEnd::target_reached;
    std::string text = serialise(c);
    const std::size_t history = text.find("history ");
    // The + 1 takes the line end along, so no empty line stays behind.
    text.erase(history, text.find('\n', history) + 1 - history);
    text.replace(0, text.find('\n'), "pelmora-run checkpoint 1");
    // rfind finds the closing digest line; what remains is exactly the text that XXH64 is computed
    // over.
    text.erase(text.rfind("digest "));
    char digest[32];
    // Zero-padded to 16 hex digits: 7 + 16 + 1 characters and the terminating null make 25 of the
    // 32 bytes.
    std::snprintf(digest, sizeof digest, "digest %016llx\n",
                  static_cast<unsigned long long>(XXH64(text.data(), text.size(), 0)));
    const std::optional<Checkpoint> back = parse_checkpoint(text + digest);
    ASSERT_TRUE(back.has_value());
    // With no history line to read, the parsed checkpoint must hold the default history.
    c.history = {};
    expect_equal(c, *back);
    // Version 1 knew no end without improvement.
    const std::size_t stopped = text.find("stopped 1\n");
    ASSERT_NE(stopped, std::string::npos);
    // "stopped " has 8 characters, so this is the digit after it. The digest is computed again
    // below, so that the refusal is due to the value and not to a digest mismatch.
    text[stopped + 8] = '2';
    std::snprintf(digest, sizeof digest, "digest %016llx\n",
                  static_cast<unsigned long long>(XXH64(text.data(), text.size(), 0)));
    EXPECT_FALSE(parse_checkpoint(text + digest).has_value());
}

TEST(Checkpoint, AtomicReplaceLeavesOnlyTheNewFile) {
    testing::ScratchDir dir;
    ASSERT_TRUE(replace_file_atomically("ck", "old\n"));
    ASSERT_TRUE(replace_file_atomically("ck", "new\n"));
    EXPECT_EQ(read_file("ck"), "new\n");
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) ++files;
    // The second write replaced an existing file, and neither write left a temporary beside it.
    EXPECT_EQ(files, 1);
    // A folder that does not exist is reported by the return value, not by an exception.
    EXPECT_FALSE(replace_file_atomically("no-such-folder/ck", "x"));
}

// Only what a killed checkpoint write left is removed, never a file that
// merely starts with the checkpoint's name.
TEST(Checkpoint, StaleTemporariesAreOnlyItsOwn) {
    testing::ScratchDir dir;
    // Only .ck.a1b2c3d4e5f6.tmp may go, with its leading dot and .tmp ending; ck.abcdef has a
    // random-looking suffix too, but must stay.
    for (const char* name : {"ck.backup", "ck.tar.gz", "ck.sqlite", "ck.abcdef", ".ck.a1b2c3d4e5f6.tmp", "ck"})
        testing::write_file(name, "x");
    remove_stale_temporaries("ck");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(".")) left.push_back(entry.path().filename());
    // Directory iteration has no specified order, so the names are sorted before they are
    // compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"ck", "ck.abcdef", "ck.backup", "ck.sqlite", "ck.tar.gz"}));
}

}  // namespace
}  // namespace pelmora::session_tests
