// The unit's store: one SQLite file in the terminal directory, shared by every process that
// uses the unit. One connection per process, opened on first use; every transaction of the
// process runs under one lock, and a busy database is waited for here, never reported upward.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nv::store {

// Why the unit's storage could not serve a call, in the terms a caller can act on.
enum class Cause {
    NotReady,       // no unit, not a unit's store, replaced underneath, an I/O error
    Full,           // the storage is full
    ReadOnlyMedia,  // the storage is mounted read-only
    Denied,         // this user may not write (or read) the unit's files
    Corrupt,        // the store's pages or layout are damaged
    Busy,           // another process held the store past the wait
    Locked,         // the store was locked past the wait by this process's own connection
};

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what, Cause cause = Cause::NotReady)
        : std::runtime_error(what), cause_(cause) {}
    Cause cause() const { return cause_; }

private:
    Cause cause_;
};

// The last-error value a call leaves when the store fails it. Registry calls report a damaged
// store as a damaged registry; every other call as a damaged file.
enum class Use { Registry, Other };
uint32_t last_error(const Error& e, Use use = Use::Other);
// The cause of a failed SQLite call on db (null: before a connection exists), and an Error
// carrying it. A generic SQL error of one of the platform's own statements (fixed_sql: a table
// or column it names is gone) means the store's layout is damaged.
Cause cause_of(int rc, sqlite3* db, const std::string& dir, bool fixed_sql = false);
[[noreturn]] void fail(int rc, sqlite3* db, const std::string& dir, const std::string& what,
                       bool fixed_sql = false);

// A prepared statement from the connection's cache; reset when it goes out of scope.
class Stmt {
public:
    explicit Stmt(sqlite3_stmt* s) : s_(s) {}
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Stmt& bind(int i, int64_t v);
    Stmt& bind(int i, double v);
    Stmt& bind(int i, std::string_view v);
    Stmt& bind_blob(int i, std::span<const uint8_t> v);
    Stmt& bind_null(int i);
    // true while a row is available
    bool step();
    void run() {
        while (step()) {
        }
    }
    int64_t i64(int c) const { return sqlite3_column_int64(s_, c); }
    double f64(int c) const { return sqlite3_column_double(s_, c); }
    bool null(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
    std::string text(int c) const;
    std::vector<uint8_t> blob(int c) const;

private:
    sqlite3_stmt* s_;
};

// The open unit of this process.
class Db {
public:
    static Db& get();  // opens on first use; throws Error when there is no unit
    // Drops the connection (tests switch units); the next get() opens afresh.
    static void reset();
    static bool exists(const std::string& dir);
    // Whether the unit in dir was finished by its init; false for one that an init killed or
    // refused half-way left behind (a store that cannot be read counts as finished).
    static bool complete(const std::string& dir);
    // Creates the schema in dir (which must exist) and opens it; used by terminal init.
    static void create(const std::string& dir);

    Stmt prepare(const char* sql);
    void exec(const char* sql);
    sqlite3* raw() { return db_; }
    int64_t changes() { return sqlite3_changes64(db_); }
    int64_t last_rowid() { return sqlite3_last_insert_rowid(db_); }
    // Changes when another process commits; own commits do not change it.
    int64_t data_version();
    // Makes everything committed before it durable: one sync of the write-ahead log, or none
    // when nothing was committed since the last one (see store.cpp).
    void sync();
    // Rows changed by this connection that a sync need not cover (the trace's own records).
    void exclude_changes(int64_t rows) { excluded_ += rows; }
    int64_t total_changes() { return sqlite3_total_changes64(db_); }
    const std::string& dir() const { return dir_; }
    // Whether this process may only read the unit (its files or its media are not writable by
    // it), and why: a write transaction is refused with that cause.
    bool read_only() const { return read_only_ != Cause::NotReady; }
    Cause read_only_cause() const { return read_only_; }
    // Different for every connection this process opens, so that what is cached for one
    // connection is never taken for another that happens to live at the same address.
    uint64_t serial() const { return serial_; }
    // Throws when the store at the unit's path is no longer the one this connection opened (the
    // unit was made again or removed); from then on every transaction is refused.
    void check_current();
    // Marks the store as a finished unit; init does it once the unit is seeded.
    void mark_complete();

    std::recursive_mutex mutex;
    int depth = 0;  // nesting of transactions of this process
    bool in_write = false;
    // Transactions of this process rolled back so far: what was read inside one of them may
    // no longer be in the store.
    int64_t rollbacks = 0;

    ~Db();

private:
    Db(const std::string& dir, bool create);
    void check_layout();
    void add_missing_tables();
    void forget_files();
    sqlite3* db_ = nullptr;
    std::string dir_;
    std::vector<std::pair<const char*, sqlite3_stmt*>> cache_;
    int64_t excluded_ = 0;
    // What the last sync covered: this connection's changes (less the excluded ones) and the
    // store's data version (which moves when another process commits). -1: not known to be
    // on storage.
    int64_t synced_changes_ = -1;
    int64_t synced_version_ = -1;
    // The file this connection opened, to notice when the unit's path names another one.
    uint64_t dev_ = 0;
    uint64_t ino_ = 0;
    bool replaced_ = false;
    uint64_t serial_ = 0;
    Cause read_only_ = Cause::NotReady;  // NotReady: writable
};

// How long a store that another process holds is waited for before the call fails with
// Cause::Busy: $NORVANE_STORE_WAIT_MS, else 30 seconds.
std::chrono::milliseconds wait_limit();

// Runs f inside a transaction. Writes take the write lock at the start (BEGIN IMMEDIATE) so a
// read never has to be upgraded; nested calls join the outer transaction.
template <class F>
auto read(F&& f) -> decltype(f());
template <class F>
auto write(F&& f) -> decltype(f());

void begin(bool write);
void commit();
void rollback();

template <class F>
auto run(bool w, F&& f) -> decltype(f()) {
    Db& db = Db::get();
    std::lock_guard lock(db.mutex);
    if (db.depth > 0) {
        if (w && !db.in_write) throw Error("write inside a read transaction");
        ++db.depth;
        struct Leave {
            Db& d;
            ~Leave() { --d.depth; }
        } leave{db};
        return f();
    }
    begin(w);
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            commit();
        } else {
            auto r = f();
            commit();
            return r;
        }
    } catch (...) {
        rollback();
        throw;
    }
}

template <class F>
auto read(F&& f) -> decltype(f()) {
    return run(false, std::forward<F>(f));
}
template <class F>
auto write(F&& f) -> decltype(f()) {
    return run(true, std::forward<F>(f));
}

// Hooks run at the start of every write transaction of this process (the trace writes its
// pending records this way, so they travel with the change they describe).
void on_write_begin(void (*hook)());

}  // namespace nv::store
