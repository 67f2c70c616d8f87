#include "fast/answer_cache.hpp"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace pelmora {
namespace {

// How long a run waits for another one that holds the database.
constexpr int busy_timeout_ms = 60000;

// Runs a set-up statement. Opening a fresh file while another run switches
// it to WAL can be refused as busy without the busy handler being asked, so
// such a refusal is tried again for as long as the busy timeout.
int exec_when_free(sqlite3* db, const char* statement) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms);
    for (;;) {
        const int rc = sqlite3_exec(db, statement, nullptr, nullptr, nullptr);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= give_up) return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string message_of(sqlite3* db, const std::string& file) {
    return "pelmora-run: can't use the cache file " + file + ": " + sqlite3_errmsg(db) + "\n";
}

}  // namespace

AnswerCache::AnswerCache(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        const std::string message = message_of(db_, file);
        sqlite3_close(db_);
        db_ = nullptr;
        throw CacheFileError(message);
    }
    sqlite3_busy_timeout(db_, busy_timeout_ms);
    // Reading the schema first: a file that is not a database fails here,
    // before anything could be written to it.
    const char* setup[] = {
        "SELECT count(*) FROM sqlite_master",
        "PRAGMA journal_mode=WAL",
        "CREATE TABLE IF NOT EXISTS answers (input BLOB NOT NULL, member BLOB NOT NULL, "
        "out BLOB NOT NULL, PRIMARY KEY (input, member)) WITHOUT ROWID",
    };
    for (const char* statement : setup) {
        if (exec_when_free(db_, statement) != SQLITE_OK) {
            const std::string message = message_of(db_, file);
            sqlite3_close(db_);
            db_ = nullptr;
            throw CacheFileError(message);
        }
    }
    if (sqlite3_prepare_v2(db_, "SELECT out FROM answers WHERE input = ?1 AND member = ?2", -1, &select_,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO answers (input, member, out) VALUES (?1, ?2, ?3)", -1,
                           &insert_, nullptr) != SQLITE_OK) {
        const std::string message = message_of(db_, file);
        sqlite3_finalize(select_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw CacheFileError(message);
    }
}

AnswerCache::~AnswerCache() {
    sqlite3_finalize(select_);
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
}

std::uint32_t AnswerCache::member_number(const std::string& member) {
    return members_.try_emplace(member, static_cast<std::uint32_t>(members_.size())).first->second;
}

std::optional<std::string> AnswerCache::find(const std::string& input, const std::string& member) {
    const std::uint32_t number = member_number(member);
    const auto found = answers_.find(input);
    if (found != answers_.end())
        for (const auto& [m, out] : found->second)
            if (m == number) return out;
    std::optional<std::string> stored = find_in_file(input, member);
    if (stored) remember(input, number, *stored);
    return stored;
}

void AnswerCache::add(const std::string& input, const std::string& member, const std::string& out) {
    remember(input, member_number(member), out);
    if (db_) pending_.push_back({input, member, out});
}

void AnswerCache::remember(const std::string& input, std::uint32_t member, const std::string& out) {
    answers_[input].emplace_back(member, out);
}

namespace {

void bind_text(sqlite3_stmt* statement, int column, const std::string& bytes) {
    sqlite3_bind_blob(statement, column, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::optional<std::string> AnswerCache::find_in_file(const std::string& input, const std::string& member) {
    if (!db_) return std::nullopt;
    bind_text(select_, 1, input);
    bind_text(select_, 2, member);
    std::optional<std::string> out;
    if (sqlite3_step(select_) == SQLITE_ROW) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select_, 0));
        out.emplace(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(select_, 0)));
    }
    sqlite3_reset(select_);
    return out;
}

void AnswerCache::commit() {
    if (!db_ || pending_.empty()) return;
    // A cache that cannot be written only costs speed: the answers stay in
    // memory and are tried again at the next commit.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    bool written = true;
    for (const Pending& p : pending_) {
        bind_text(insert_, 1, p.input);
        bind_text(insert_, 2, p.member);
        bind_text(insert_, 3, p.out);
        written = sqlite3_step(insert_) == SQLITE_DONE && written;
        sqlite3_reset(insert_);
    }
    if (written && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        pending_.clear();
        return;
    }
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace pelmora
