#include "fast/answer_cache.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/interruption.hpp"
#include "predictor/external_committee.hpp"

namespace pelmora {
namespace {

// How long opening the file waits for another run that holds it, and how
// long a later statement waits: a pass never stalls for long on a database
// that another process keeps locked.
constexpr int setup_wait_ms = 60000;
constexpr int pass_wait_ms = 200;
constexpr int busy_step_ms = 5;

// SQLite's busy handler: wait in small steps up to the limit, and give up at
// once on a stop signal.
int wait_while_busy(void* limit_ms, int calls) {
    if (stop_signal() != 0 || calls * busy_step_ms >= *static_cast<const int*>(limit_ms)) return 0;
    sqlite3_sleep(busy_step_ms);
    return 1;
}

// Runs a set-up statement. Opening a fresh file while another run switches
// it to WAL can be refused as busy without the busy handler being asked, so
// such a refusal is tried again for as long as the set-up wait.
int exec_when_free(sqlite3* db, const char* statement) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(setup_wait_ms);
    for (;;) {
        const int rc = sqlite3_exec(db, statement, nullptr, nullptr, nullptr);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || stop_signal() != 0 ||
            std::chrono::steady_clock::now() >= give_up)
            return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string message_of(sqlite3* db, const std::string& file) {
    return "pelmora-run: can't use the cache file " + file + ": " + sqlite3_errmsg(db) + "\n";
}

void bind_bytes(sqlite3_stmt* statement, int column, const std::string& bytes) {
    sqlite3_bind_blob(statement, column, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

// What the programs would read from stored "_out" bytes; none when they do
// not begin with two numbers (a damaged entry).
std::optional<Answer> answer_in(const std::string& out) {
    try {
        return parse_answer(out, "");
    } catch (const FatalError&) {
        return std::nullopt;
    }
}

}  // namespace

AnswerCache::AnswerCache(const std::string& file) : file_(file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        const std::string message = message_of(db_, file);
        sqlite3_close(db_);
        db_ = nullptr;
        throw CacheFileError(message);
    }
    sqlite3_busy_handler(db_, wait_while_busy, &busy_limit_ms_);
    set_busy_limit(setup_wait_ms);
    // Reading the schema first: a file that is not a database fails here,
    // before anything could be written to it.
    const char* setup[] = {
        "SELECT count(*) FROM sqlite_master",
        "PRAGMA journal_mode=WAL",
        // A commit per pass need not reach the disk: in WAL mode the file
        // stays whole, and a crash loses only answers that are made again.
        "PRAGMA synchronous=NORMAL",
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
    // A damaged answer found in the file is replaced by the new one.
    if (sqlite3_prepare_v2(db_, "SELECT out FROM answers WHERE input = ?1 AND member = ?2", -1, &select_,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO answers (input, member, out) VALUES (?1, ?2, ?3)", -1,
                           &insert_, nullptr) != SQLITE_OK) {
        const std::string message = message_of(db_, file);
        sqlite3_finalize(select_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw CacheFileError(message);
    }
    set_busy_limit(pass_wait_ms);
}

AnswerCache::~AnswerCache() {
    sqlite3_finalize(select_);
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
}

void AnswerCache::set_busy_limit(int milliseconds) { busy_limit_ms_ = milliseconds; }

std::uint32_t AnswerCache::member_number(const std::string& identity) {
    const auto [entry, fresh] = numbers_.try_emplace(identity, static_cast<std::uint32_t>(identities_.size()));
    if (fresh) identities_.push_back(identity);
    return entry->second;
}

std::string_view AnswerCache::key(std::uint32_t member, std::span<const float> genes) {
    key_.resize(sizeof member + genes.size_bytes());
    std::memcpy(key_.data(), &member, sizeof member);
    std::memcpy(key_.data() + sizeof member, genes.data(), genes.size_bytes());
    return key_;
}

AnswerCache::ByMember* AnswerCache::answers_of(std::span<const float> genes, bool create) {
    const std::string_view bytes(reinterpret_cast<const char*>(genes.data()), genes.size_bytes());
    if (last_known_ && bytes == last_genes_) return last_known_;
    auto found = answers_.find(bytes);
    if (found == answers_.end()) {
        if (!create) return nullptr;
        found = answers_.emplace(std::string(bytes), ByMember{}).first;
    }
    last_genes_.assign(bytes);
    last_known_ = &found->second;
    return last_known_;
}

const AnswerCache::Stored* AnswerCache::remember(ByMember& known, std::uint32_t member, Stored stored) {
    if (known.size() <= member) known.resize(member + 1);
    known[member] = std::make_unique<Stored>(std::move(stored));
    return known[member].get();
}

const AnswerCache::Stored* AnswerCache::find(std::uint32_t member, std::span<const float> genes,
                                             const std::string& input) {
    if (const Stored* known = find_known(member, genes)) return known;
    std::optional<Stored> stored = find_in_file(input, identities_.at(member));
    if (!stored) return nullptr;
    return remember(*answers_of(genes, true), member, std::move(*stored));
}

const AnswerCache::Stored* AnswerCache::find_known(std::uint32_t member, std::span<const float> genes) {
    const ByMember* known = answers_of(genes, false);
    return known && member < known->size() ? (*known)[member].get() : nullptr;
}

void AnswerCache::add(std::uint32_t member, std::span<const float> genes, const std::string& input,
                      const std::string& out, Answer answer) {
    remember(*answers_of(genes, true), member, Stored{out, answer});
    if (db_) pending_.push_back({input, member, out});
}

std::optional<AnswerCache::Stored> AnswerCache::find_in_file(const std::string& input, const std::string& identity) {
    if (!db_) return std::nullopt;
    bind_bytes(select_, 1, input);
    bind_bytes(select_, 2, identity);
    std::optional<Stored> stored;
    if (sqlite3_step(select_) == SQLITE_ROW) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select_, 0));
        std::string out(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(select_, 0)));
        if (const std::optional<Answer> answer = answer_in(out)) {
            stored = Stored{std::move(out), *answer};
        } else if (!told_damaged_) {
            // Taken as missing: the member runs and its answer replaces it.
            std::fprintf(stderr,
                         "pelmora-run: the cache file %s holds an answer that does not begin with two numbers; "
                         "it is taken as missing and replaced\n",
                         file_.c_str());
            told_damaged_ = true;
        }
    }
    sqlite3_reset(select_);
    return stored;
}

void AnswerCache::commit() {
    if (!db_ || pending_.empty()) return;
    // A cache that cannot be written only costs speed: the answers stay in
    // memory and are tried again at the next commit.
    const int begun = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (begun != SQLITE_OK) {
        if ((begun == SQLITE_BUSY || begun == SQLITE_LOCKED) && !told_busy_) {
            std::fprintf(stderr,
                         "pelmora-run: the cache file %s is locked by another process; new answers are kept and "
                         "written when it is free\n",
                         file_.c_str());
            told_busy_ = true;
        }
        return;
    }
    bool written = true;
    for (const Pending& p : pending_) {
        bind_bytes(insert_, 1, p.input);
        bind_bytes(insert_, 2, identities_[p.member]);
        bind_bytes(insert_, 3, p.out);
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
