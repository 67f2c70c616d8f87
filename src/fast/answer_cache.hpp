#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace pelmora {

// A cache file that cannot be used: not an SQLite database, or unreadable.
class CacheFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The exact evaluation cache: the "_out" bytes a member left for an input,
// keyed by the bytes of "norm_test.in" and the member's identity (see
// CommitteeFiles). Kept in memory and, with a file, in an SQLite database
// that several runs may share: answers found there are taken into memory,
// new ones are written in one transaction per commit().
class AnswerCache {
public:
    AnswerCache() = default;
    // Opens or creates the database; throws CacheFileError and leaves the
    // file as it was when it is not an SQLite database.
    explicit AnswerCache(const std::string& file);
    ~AnswerCache();
    AnswerCache(const AnswerCache&) = delete;
    AnswerCache& operator=(const AnswerCache&) = delete;

    std::optional<std::string> find(const std::string& input, const std::string& member);
    void add(const std::string& input, const std::string& member, const std::string& out);
    // Writes what was added since the last commit to the database.
    void commit();

private:
    std::uint32_t member_number(const std::string& member);
    std::optional<std::string> find_in_file(const std::string& input, const std::string& member);
    void remember(const std::string& input, std::uint32_t member, const std::string& out);

    // input bytes -> (member number, "_out" bytes)
    std::unordered_map<std::string, std::vector<std::pair<std::uint32_t, std::string>>> answers_;
    std::unordered_map<std::string, std::uint32_t> members_;
    struct Pending {
        std::string input;
        std::string member;
        std::string out;
    };
    std::vector<Pending> pending_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

}  // namespace pelmora
