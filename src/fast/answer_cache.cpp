#include "fast/answer_cache.hpp"

#include <sqlite3.h>
#include <xxhash.h>

#include <algorithm>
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
// New answers are written about once a second: a transaction per pass cost
// more than the search.
constexpr auto batch_interval = std::chrono::seconds(1);
// The first size of the table of inputs (a power of two), and the size of
// the blocks that hold the genes and "_out" bytes.
constexpr std::size_t initial_slots = 1024;
constexpr std::size_t block_bytes = std::size_t{1} << 20;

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

// The look-up key of an input in the file.
std::int64_t digest_of(const std::string& input) {
    return static_cast<std::int64_t>(XXH64(input.data(), input.size(), 0));
}

// A row's answers, one entry after another: the member's number in the
// file, the length of its "_out" bytes and the bytes.
void append_entry(std::string& entries, std::int64_t id, std::string_view out) {
    const auto size = static_cast<std::uint32_t>(out.size());
    entries.append(reinterpret_cast<const char*>(&id), sizeof id);
    entries.append(reinterpret_cast<const char*>(&size), sizeof size);
    entries.append(out);
}

struct Entry {
    std::int64_t id;
    std::string_view out;
};

// The next entry of entries at offset at; none at the end or when what is
// left is not a whole entry.
std::optional<Entry> next_entry(std::string_view entries, std::size_t& at) {
    std::int64_t id = 0;
    std::uint32_t size = 0;
    if (entries.size() - at < sizeof id + sizeof size) return std::nullopt;
    std::memcpy(&id, entries.data() + at, sizeof id);
    std::memcpy(&size, entries.data() + at + sizeof id, sizeof size);
    at += sizeof id + sizeof size;
    if (entries.size() - at < size) return std::nullopt;
    const Entry entry{id, entries.substr(at, size)};
    at += size;
    return entry;
}

std::string_view column_bytes(sqlite3_stmt* statement, int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return {bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

// Binds bytes that stay as they are until the statement is reset: not copied.
void bind_bytes(sqlite3_stmt* statement, int column, const std::string& bytes) {
    sqlite3_bind_blob(statement, column, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

// What the programs would read from stored "_out" bytes; none when they do
// not begin with two numbers (a damaged entry).
std::optional<Answer> answer_in(std::string_view out) {
    try {
        return parse_answer(std::string(out), "");
    } catch (const FatalError&) {
        return std::nullopt;
    }
}

}  // namespace

AnswerCache::AnswerCache(const std::string& file) : file_(file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        give_up_on_file();
    sqlite3_busy_handler(db_, wait_while_busy, &busy_limit_ms_);
    set_busy_limit(setup_wait_ms);
    // Reading the schema first: a file that is not a database fails here,
    // before anything could be written to it.
    const char* setup[] = {
        "SELECT count(*) FROM sqlite_master",
        "PRAGMA journal_mode=WAL",
        // A commit need not reach the disk: in WAL mode the file stays
        // whole, and a crash loses only answers that are made again.
        "PRAGMA synchronous=NORMAL",
        "CREATE TABLE IF NOT EXISTS members (id INTEGER PRIMARY KEY, identity BLOB NOT NULL UNIQUE)",
        // Rows are kept in the order they came and found through a small
        // index of the input's digest, so a batch changes few pages of the
        // file. Two inputs of one digest (about 1 in 10^12 in a file of
        // millions) take turns in the row.
        "CREATE TABLE IF NOT EXISTS inputs (id INTEGER PRIMARY KEY, digest INTEGER NOT NULL UNIQUE, "
        "input BLOB NOT NULL, answers BLOB NOT NULL)",
    };
    for (const char* statement : setup)
        if (exec_when_free(db_, statement) != SQLITE_OK) give_up_on_file();
    const std::pair<sqlite3_stmt**, const char*> statements[] = {
        {&select_, "SELECT input, answers FROM inputs WHERE digest = ?1"},
        {&insert_, "INSERT OR REPLACE INTO inputs (digest, input, answers) VALUES (?1, ?2, ?3)"},
        {&select_member_, "SELECT id FROM members WHERE identity = ?1"},
        {&insert_member_, "INSERT OR IGNORE INTO members (identity) VALUES (?1)"},
    };
    for (const auto& [statement, text] : statements)
        if (sqlite3_prepare_v2(db_, text, -1, statement, nullptr) != SQLITE_OK) give_up_on_file();
    set_busy_limit(pass_wait_ms);
}

AnswerCache::~AnswerCache() {
    flush();
    close_file();
}

void AnswerCache::close_file() {
    for (sqlite3_stmt* statement : {select_, insert_, select_member_, insert_member_}) sqlite3_finalize(statement);
    sqlite3_close(db_);
    db_ = nullptr;
}

void AnswerCache::give_up_on_file() {
    const std::string message = message_of(db_, file_);
    close_file();
    throw CacheFileError(message);
}

void AnswerCache::set_busy_limit(int milliseconds) { busy_limit_ms_ = milliseconds; }

std::uint32_t AnswerCache::member_number(const std::string& identity) {
    const auto [entry, fresh] = numbers_.try_emplace(identity, static_cast<std::uint32_t>(identities_.size()));
    if (fresh) {
        identities_.push_back(identity);
        file_ids_.push_back(0);
        ids_sought_in_pass_ = 0;
    }
    return entry->second;
}

std::string_view AnswerCache::key(std::uint32_t member, std::span<const float> genes) {
    key_.resize(sizeof member + genes.size_bytes());
    std::memcpy(key_.data(), &member, sizeof member);
    std::memcpy(key_.data() + sizeof member, genes.data(), genes.size_bytes());
    return key_;
}

AnswerCache::Known* AnswerCache::known_of(std::span<const float> genes, bool create) {
    const std::string_view bytes(reinterpret_cast<const char*>(genes.data()), genes.size_bytes());
    if (last_known_ && bytes == last_genes_) return last_known_;
    if (table_.empty()) {
        if (!create) return nullptr;
        table_.resize(initial_slots);
    }
    const auto hash = static_cast<std::uint32_t>(XXH3_64bits(bytes.data(), bytes.size()));
    const std::size_t mask = table_.size() - 1;
    std::size_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
        const Slot slot = table_[at];
        if (slot.input == 0) break;
        if (slot.hash == hash && inputs_[slot.input - 1].genes == bytes) {
            last_known_ = &inputs_[slot.input - 1];
            last_genes_.assign(bytes);
            return last_known_;
        }
    }
    if (!create) return nullptr;
    last_known_ = &add_known(bytes, hash, at);
    last_genes_.assign(bytes);
    return last_known_;
}

// A new input in the empty slot at, the table grown when half full.
AnswerCache::Known& AnswerCache::add_known(std::string_view genes, std::uint32_t hash, std::size_t at) {
    Known& known = inputs_.emplace_back();
    known.genes = keep_bytes(genes);
    known.id = static_cast<std::uint32_t>(inputs_.size() - 1);
    table_[at] = {hash, known.id + 1};
    if (2 * inputs_.size() > table_.size()) grow_table();
    return known;
}

void AnswerCache::grow_table() {
    std::vector<Slot> grown(2 * table_.size());
    const std::size_t mask = grown.size() - 1;
    for (const Slot slot : table_) {
        if (slot.input == 0) continue;
        std::size_t at = slot.hash & mask;
        while (grown[at].input != 0) at = (at + 1) & mask;
        grown[at] = slot;
    }
    table_ = std::move(grown);
}

// A copy of bytes that stays where it is as long as the cache.
std::string_view AnswerCache::keep_bytes(std::string_view bytes) {
    if (bytes.size() > block_left_) {
        const std::size_t size = std::max(block_bytes, bytes.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        block_at_ = blocks_.back().get();
        block_left_ = size;
    }
    char* kept = block_at_;
    if (!bytes.empty()) std::memcpy(kept, bytes.data(), bytes.size());
    block_at_ += bytes.size();
    block_left_ -= bytes.size();
    return {kept, bytes.size()};
}

const AnswerCache::Stored* AnswerCache::remember(Known& known, std::uint32_t member, std::string_view out,
                                                 Answer answer) {
    // Room for every member known, at once: they come one after another.
    if (known.room <= member) {
        const std::size_t room = std::max<std::size_t>(member + 1, identities_.size());
        const std::size_t at = answers_.size();
        answers_.grow_to(at + room);
        for (std::uint32_t m = 0; m < known.room; ++m) answers_[at + m] = answers_[known.answers_at + m];
        known.answers_at = at;
        known.room = static_cast<std::uint32_t>(room);
    }
    Stored& stored = answers_[known.answers_at + member];
    // An empty "_out" still needs bytes of its own: null stands for none.
    stored.out = out.empty() ? std::string_view("", 0) : keep_bytes(out);
    stored.answer = answer;
    return &stored;
}

const AnswerCache::Stored* AnswerCache::find(std::uint32_t member, std::span<const float> genes,
                                             const std::string& input) {
    if (const Stored* stored = find_known(member, genes)) return stored;
    Known* known = known_of(genes, false);
    if (!db_ || (known && known->read_in_pass == pass_)) return nullptr;
    known = known_of(genes, true);
    known->read_in_pass = pass_;
    read_row(input, *known);
    return find_known(member, genes);
}

const AnswerCache::Stored* AnswerCache::find_known(std::uint32_t member, std::span<const float> genes) {
    const Known* known = known_of(genes, false);
    if (!known || member >= known->room) return nullptr;
    const Stored& stored = answers_[known->answers_at + member];
    return stored.out.data() ? &stored : nullptr;
}

const AnswerCache::Stored* AnswerCache::add(std::uint32_t member, std::span<const float> genes,
                                            const std::string& input, std::string_view out, Answer answer) {
    Known& known = *known_of(genes, true);
    const Stored* stored = remember(known, member, out, answer);
    if (db_ && !known.unwritten) pending_.push_back({&known, input});
    known.unwritten = true;
    return stored;
}

// The input's row, if the file has one: its answers of members this run
// knows go into memory where none is known yet, the others are kept aside.
void AnswerCache::read_row(const std::string& input, Known& known) {
    begin_reading();
    seek_file_ids();
    sqlite3_bind_int64(select_, 1, digest_of(input));
    if (sqlite3_step(select_) == SQLITE_ROW && column_bytes(select_, 0) == input)
        take_entries(column_bytes(select_, 1), known);
    sqlite3_reset(select_);
}

void AnswerCache::take_entries(std::string_view entries, Known& known) {
    others_.erase(known.id);
    std::size_t at = 0;
    while (const std::optional<Entry> entry = next_entry(entries, at)) {
        const auto number = number_of_file_id_.find(entry->id);
        if (number == number_of_file_id_.end()) {
            append_entry(others_[known.id], entry->id, entry->out);
            continue;
        }
        const std::uint32_t member = number->second;
        if (member < known.room && answers_[known.answers_at + member].out.data()) continue;
        // A damaged answer is taken as missing: the member runs, and its
        // answer replaces it.
        if (const std::optional<Answer> answer = answer_in(entry->out))
            remember(known, member, entry->out, *answer);
        else
            say_damaged(told_damaged_answer_, "an answer that does not begin with two numbers");
    }
    if (at != entries.size()) say_damaged(told_damaged_row_, "a row whose answers are cut or damaged");
}

void AnswerCache::say_damaged(bool& told, const char* what) {
    if (told) return;
    std::fprintf(stderr, "pelmora-run: the cache file %s holds %s; it is taken as missing and replaced\n",
                 file_.c_str(), what);
    told = true;
}

// The file's numbers of the member identities that have none yet, sought
// once per pass: another run may have added them.
void AnswerCache::seek_file_ids() {
    if (ids_sought_in_pass_ == pass_) return;
    ids_sought_in_pass_ = pass_;
    for (std::uint32_t member = 0; member < identities_.size(); ++member) {
        if (file_ids_[member] != 0) continue;
        bind_bytes(select_member_, 1, identities_[member]);
        if (sqlite3_step(select_member_) == SQLITE_ROW) {
            file_ids_[member] = sqlite3_column_int64(select_member_, 0);
            number_of_file_id_[file_ids_[member]] = member;
        }
        sqlite3_reset(select_member_);
    }
}

void AnswerCache::end_pass() {
    end_reading();
    ++pass_;
    if (std::chrono::steady_clock::now() - last_write_ >= batch_interval) flush();
}

void AnswerCache::flush() {
    end_reading();
    last_write_ = std::chrono::steady_clock::now();
    if (!db_ || pending_.empty()) return;
    // A cache that cannot be written only costs speed: the answers stay in
    // memory and are tried again at the next write.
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
    // The numbers given to new identities count only once committed.
    std::vector<std::int64_t> ids = file_ids_;
    bool written = true;
    for (const Pending& p : pending_) {
        const std::string row = row_of(*p.known, ids);
        sqlite3_bind_int64(insert_, 1, digest_of(p.input));
        bind_bytes(insert_, 2, p.input);
        bind_bytes(insert_, 3, row);
        written = !row.empty() && sqlite3_step(insert_) == SQLITE_DONE && written;
        sqlite3_reset(insert_);
    }
    if (!written || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return;
    }
    for (const Pending& p : pending_) p.known->unwritten = false;
    pending_.clear();
    for (std::uint32_t member = 0; member < ids.size(); ++member) {
        if (file_ids_[member] != 0 || ids[member] == 0) continue;
        file_ids_[member] = ids[member];
        number_of_file_id_[ids[member]] = member;
    }
}

// Inside a write: every answer known for an input and the file's answers of
// members this run does not know; empty when an identity cannot be added.
std::string AnswerCache::row_of(const Known& known, std::vector<std::int64_t>& ids) {
    std::string row;
    for (std::uint32_t member = 0; member < known.room; ++member) {
        const Stored& stored = answers_[known.answers_at + member];
        if (!stored.out.data()) continue;
        if (ids[member] == 0) ids[member] = add_member(identities_[member]);
        if (ids[member] == 0) return {};
        append_entry(row, ids[member], stored.out);
    }
    if (const auto others = others_.find(known.id); others != others_.end()) row += others->second;
    return row;
}

// The identity's number in the file, added when it has none; 0 when that
// fails.
std::int64_t AnswerCache::add_member(const std::string& identity) {
    bind_bytes(insert_member_, 1, identity);
    const bool added = sqlite3_step(insert_member_) == SQLITE_DONE;
    sqlite3_reset(insert_member_);
    if (!added) return 0;
    bind_bytes(select_member_, 1, identity);
    const std::int64_t id = sqlite3_step(select_member_) == SQLITE_ROW ? sqlite3_column_int64(select_member_, 0) : 0;
    sqlite3_reset(select_member_);
    return id;
}

// The look-ups of one pass share one read transaction: one snapshot of the
// file, its locks taken once rather than per look-up.
void AnswerCache::begin_reading() {
    if (!reading_) reading_ = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
}

void AnswerCache::end_reading() {
    if (!reading_) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    reading_ = false;
}

}  // namespace pelmora
