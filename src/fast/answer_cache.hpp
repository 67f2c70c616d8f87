#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

// The exact evaluation cache: the "_out" bytes a member left for an input.
// In memory, the answers are keyed by the genes as stored, in binary, then
// by the member's number (one per member identity, see CommitteeFiles); a
// look-up allocates nothing, and the members of one input, asked one after
// another, cost one hash. With a file, answers are also kept in an SQLite
// database that several runs may share, keyed by the bytes of
// "norm_test.in" and the member's identity: answers found there are taken
// into memory, new ones are written in one transaction per commit().
class AnswerCache {
public:
    // A member's answer as the programs read it from "_out".
    struct Stored {
        std::string out;
        Answer answer;
    };

    AnswerCache() = default;
    // Opens or creates the database; throws CacheFileError and leaves the
    // file as it was when it is not an SQLite database.
    explicit AnswerCache(const std::string& file);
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
    void add(std::uint32_t member, std::span<const float> genes, const std::string& input, const std::string& out,
             Answer answer);
    // Writes what was added since the last commit to the database. A busy
    // database is not waited for long: the answers stay queued for the next
    // commit, and standard error says so once.
    void commit();

    // The in-memory key of a member's answer for the genes, in a buffer kept
    // from call to call.
    std::string_view key(std::uint32_t member, std::span<const float> genes);

private:
    // The answers of one input by member number; each stays where it is.
    using ByMember = std::vector<std::unique_ptr<Stored>>;

    ByMember* answers_of(std::span<const float> genes, bool create);
    const Stored* remember(ByMember& known, std::uint32_t member, Stored stored);
    std::optional<Stored> find_in_file(const std::string& input, const std::string& identity);
    void set_busy_limit(int milliseconds);

    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    std::unordered_map<std::string, ByMember, KeyHash, std::equal_to<>> answers_;
    std::string last_genes_;           // the genes of the last look-up
    ByMember* last_known_ = nullptr;   // and what is known for them
    std::unordered_map<std::string, std::uint32_t> numbers_;
    std::vector<std::string> identities_;  // by member number
    std::string key_;
    struct Pending {
        std::string input;
        std::uint32_t member;
        std::string out;
    };
    std::vector<Pending> pending_;
    std::string file_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    int busy_limit_ms_ = 0;
    bool told_busy_ = false;
    bool told_damaged_ = false;
};

}  // namespace pelmora
