#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "predictor/committee.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace pelmora {

// A cache file that cannot be used: not an SQLite database, or unreadable.
class CacheFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A list of elements that never move, in blocks of 2^14 allocated as the
// list grows: a pointer to an element stays valid, and growing costs one
// allocation per block instead of one per few elements (std::deque's).
template <typename T>
class StableList {
public:
    std::size_t size() const { return size_; }
    T& operator[](std::size_t k) { return blocks_[k >> block_bits][k & block_mask]; }
    const T& operator[](std::size_t k) const { return blocks_[k >> block_bits][k & block_mask]; }
    // Grows the list to n elements; the new ones are value-initialised.
    void grow_to(std::size_t n) {
        while (blocks_.size() << block_bits < n) blocks_.push_back(std::make_unique<T[]>(block_size));
        size_ = std::max(size_, n);
    }
    T& emplace_back() {
        grow_to(size_ + 1);
        return (*this)[size_ - 1];
    }

private:
    static constexpr unsigned block_bits = 14;
    static constexpr std::size_t block_size = std::size_t{1} << block_bits;
    static constexpr std::size_t block_mask = block_size - 1;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// The exact evaluation cache: the "_out" bytes a member left for an input.
// In memory, the answers are keyed by the genes as stored, in binary, then
// by the member's number (one per member identity, see CommitteeFiles); a
// look-up allocates nothing, and the members of one input, asked one after
// another, cost one hash. The inputs are found through one open-addressing
// table of small slots; their genes, records, answers and "_out" bytes lie
// in large blocks, so the table stays compact and nothing is allocated per
// answer. With a file, answers are also kept in an SQLite
// database that several runs may share: one row per "norm_test.in" with the
// answers of every member identity (an identity is stored once and named by
// a number of the file's own). The first look-up of an input in a pass
// reads its row into memory. New answers are written in batches, one
// transaction for the answers of many passes (end_pass), and at once on
// flush(); a process killed loses at most the last batch, made again later.
class AnswerCache {
public:
    // A member's answer as the programs read it from "_out".
    struct Stored {
        std::string_view out;  // data() null: no answer
        Answer answer;
    };

    AnswerCache() = default;
    // Opens or creates the database; throws CacheFileError and leaves the
    // file as it was when it is not an SQLite database.
    explicit AnswerCache(const std::string& file);
    // Writes what is left (flush).
    ~AnswerCache();
    AnswerCache(const AnswerCache&) = delete;
    AnswerCache& operator=(const AnswerCache&) = delete;

    // The number that stands for a member identity, the same for the whole run.
    std::uint32_t member_number(const std::string& identity);
    // The answer of the member for the genes whose "norm_test.in" is input,
    // or null. The pointer stays valid as long as the cache.
    const Stored* find(std::uint32_t member, std::span<const float> genes, const std::string& input);
    // The same from memory only: no input text needed, the file not asked.
    const Stored* find_known(std::uint32_t member, std::span<const float> genes);
    // Keeps a member's answer; the copy kept, valid as long as the cache.
    const Stored* add(std::uint32_t member, std::span<const float> genes, const std::string& input, std::string_view out,
                      Answer answer);
    // After a pass's look-ups and additions: ends the pass's read of the
    // file (a later pass sees what other runs wrote meanwhile) and writes
    // what was added when a batch is due (about once a second).
    void end_pass();
    // Writes every answer added and not yet written. A busy database is not
    // waited for long: the answers stay queued for the next write, and
    // standard error says so once.
    void flush();

    // The in-memory key of a member's answer for the genes, in a buffer kept
    // from call to call.
    std::string_view key(std::uint32_t member, std::span<const float> genes);

private:
    // What is known of one input: the answers by member number, a block of
    // `room` answers in answers_ (a block outgrown is copied and left where
    // it is, so that every answer handed out stays valid); the file's answers
    // of members this run does not know are in others_, kept when its row is
    // written again.
    struct Known {
        std::string_view genes;
        std::size_t answers_at = 0;
        std::uint32_t room = 0;
        std::uint32_t id = 0;            // its number in inputs_
        std::uint64_t read_in_pass = 0;  // the pass that last read its row, 0: none
        bool unwritten = false;          // holds answers not yet in the file
    };
    // A slot of the table: the low half of the genes' hash and the input's
    // number plus one (0: empty).
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t input = 0;
    };

    Known* known_of(std::span<const float> genes, bool create);
    Known& add_known(std::string_view genes, std::uint32_t hash, std::size_t at);
    void grow_table();
    std::string_view keep_bytes(std::string_view bytes);
    const Stored* remember(Known& known, std::uint32_t member, std::string_view out, Answer answer);
    void read_row(const std::string& input, Known& known);
    void take_entries(std::string_view entries, Known& known);
    std::string row_of(const Known& known, std::vector<std::int64_t>& ids);
    void seek_file_ids();
    std::int64_t add_member(const std::string& identity);
    void begin_reading();
    void end_reading();
    void say_damaged(bool& told, const char* what);
    void set_busy_limit(int milliseconds);
    [[noreturn]] void give_up_on_file();
    void close_file();

    std::vector<Slot> table_;
    StableList<Known> inputs_;
    StableList<Stored> answers_;
    std::vector<std::unique_ptr<char[]>> blocks_;  // the genes and "_out" bytes
    std::size_t block_left_ = 0;
    char* block_at_ = nullptr;
    std::unordered_map<std::uint32_t, std::string> others_;  // by input number
    std::string last_genes_;        // the genes of the last look-up
    Known* last_known_ = nullptr;   // and what is known for them
    std::unordered_map<std::string, std::uint32_t> numbers_;
    std::vector<std::string> identities_;  // by member number
    std::vector<std::int64_t> file_ids_;   // by member number: its number in the file, 0 for none yet
    std::unordered_map<std::int64_t, std::uint32_t> number_of_file_id_;
    std::string key_;
    struct Pending {
        Known* known;
        std::string input;
    };
    std::vector<Pending> pending_;  // the inputs with unwritten answers
    std::string file_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* select_member_ = nullptr;
    sqlite3_stmt* insert_member_ = nullptr;
    int busy_limit_ms_ = 0;
    std::uint64_t pass_ = 1;
    std::uint64_t ids_sought_in_pass_ = 0;
    bool reading_ = false;  // a read transaction is open for this pass
    std::chrono::steady_clock::time_point last_write_ = std::chrono::steady_clock::now();
    bool told_busy_ = false;
    bool told_damaged_answer_ = false;
    bool told_damaged_row_ = false;
};

}  // namespace pelmora
