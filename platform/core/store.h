// The unit's store: one SQLite file in the terminal directory, shared by every process that
// uses the unit. One connection per process, opened on first use; every transaction of the
// process runs under one lock, and a busy database is waited for here, never reported upward.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The store's engine is the core's own business: its handles are named here, and only the
// core's sources include its header.
struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_file;

namespace nv::store {

// Moves the store's log into the database file on a thread of its own (store_log.cpp).
class Checkpointer;
struct SyncedMark;
struct CheckpointerStop {
    void operator()(Checkpointer* c) const;
};

// The unit's own entries in its folder: the store, its trace, and the folder that holds the unit's file
// system. Named here once; every path to them is made from these.
inline constexpr const char* kStoreFile = "terminal.db";
// The trace's ring, beside the store and made again with it.
inline constexpr const char* kTraceFile = "terminal.trace";
// The named events and who holds them, beside the store and made again with it.
inline constexpr const char* kEventsFile = "terminal.events";
// How far the store's log is known to be on storage, beside the log (after the store's name, as
// its log and shared index are) and gone with them.
inline constexpr const char* kLogSyncedSuffix = "-synced";
inline constexpr const char* kFileSystem = "fs";
inline std::string store_path(const std::string& dir) { return dir + "/" + kStoreFile; }
// Gives a file the unit keeps beside its store (its trace, its events) the store's mode and, when
// this process may, its owner: whoever may read or write the unit may use it too, and nobody else.
void take_store_mode(int fd, const std::string& dir);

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
    ~Stmt();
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
    int64_t i64(int c) const;
    double f64(int c) const;
    bool null(int c) const;
    std::string text(int c) const;
    std::vector<uint8_t> blob(int c) const;
    sqlite3_stmt* raw() { return s_; }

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
    int64_t changes();
    int64_t last_rowid();
    // Changes when another process commits; own commits do not change it.
    int64_t data_version();
    // Where the log's shared index stands: it moves with every commit of any process (own ones
    // included) and is read without a lock or a system call. Equal stamps mean nothing was
    // committed in between; nullopt when the store has no shared index to read. The two salts
    // name one life of the log: the first counts its starts over, the second is drawn afresh at
    // each (SQLite takes a frame as the log's own by the same two).
    struct Stamp {
        uint32_t change = 0, frame = 0, salt = 0, salt2 = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::optional<Stamp> commit_stamp();
    // Whether everything committed between the two stamps was committed by this connection: the
    // later one ends its current run of commits and the earlier one lies within that run (the
    // index's transaction counter names one state of the index at a time).
    bool only_own_commits(const Stamp& from, const Stamp& to) const {
        return own_from_ && own_to_ && *own_to_ == to && from.change >= own_from_->change &&
               from.change <= own_to_->change && (from.change != own_from_->change || from == *own_from_);
    }
    // Makes everything committed before it durable: one sync of the write-ahead log, or none
    // when nothing was committed since the last one (see store_log.cpp).
    void sync();
    int64_t total_changes();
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
    // Whether a read should look at the unit's path again: a read cannot tell whether it ran
    // just before the unit was made again or just after, so it looks at most once per
    // kIdentityLook; a write, whose acknowledgement would be lost in a replaced store, always
    // looks.
    bool identity_due() const;
    static constexpr std::chrono::milliseconds kIdentityLook{100};
    // For a connection that may only read: closes and opens it again, as the unit's files stand
    // now (through the owner's log when the owner has the unit open, else the database file
    // alone). Such a connection reads files another process changes without taking part in
    // their locking, so a read that found damage is tried again on a fresh connection before
    // the damage is believed (see read).
    void reopen_reader();
    // Marks the store as a finished unit; init does it once the unit is seeded.
    void mark_complete();
    // Work that must see the transaction committed and must not hold it open (a service told
    // of a change): run after the outermost commit, on the same thread, outside any
    // transaction; dropped when the transaction is rolled back. Outside a transaction it runs
    // at once.
    void after_commit(std::function<void()> work);
    // Every sync of the store's log this connection made (a flush that had something to make
    // durable makes one).
    int64_t syncs() const { return syncs_; }
    // After a commit whose log holds frames pages: the checkpointer is woken when the log holds
    // bounds::kStoreLogCheckpoint, and the log is checkpointed and cut back at once when it has
    // grown past its bound (bounds::kStoreLogBound).
    void bound_log(uint32_t frames);
    // How often this connection cut the log back that way.
    int64_t log_cuts() const { return log_cuts_; }
    // Starts the store's log with a frame of this connection's when there is none (a unit just
    // made: init's close moved everything into the database file), so that the sync of the log's
    // header is init's and not the first caller's.
    void start_log();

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
    void refuse_foreign_objects();
    void add_missing_tables();
    void forget_files();
    sqlite3* db_ = nullptr;
    std::string dir_;
    std::vector<std::pair<const char*, sqlite3_stmt*>> cache_;
    // What the last sync covered: this connection's changes and the
    // store's data version (which moves when another process commits). -1: not known to be
    // on storage.
    int64_t synced_changes_ = -1;
    int64_t synced_version_ = -1;
    // The log's stamp as this connection's last sync found it: a log that has neither grown nor
    // started over since holds nothing that sync did not cover.
    std::optional<Stamp> synced_stamp_;
    // The same for every process of the unit: the mark beside the log (see store_log.cpp), once
    // mapped; mark_tried_ once this connection has looked for it.
    SyncedMark* synced_mark_ = nullptr;
    bool mark_tried_ = false;
    SyncedMark* synced_mark();
    bool synced_elsewhere(const Stamp& stamp);
    void note_synced(const Stamp& stamp);
    void close_mark();
    // The file this connection opened, to notice when the unit's path names another one.
    uint64_t dev_ = 0;
    uint64_t ino_ = 0;
    bool replaced_ = false;
    int64_t identity_seen_ns_ = 0;  // when the unit's path was last found to be this store
    uint64_t serial_ = 0;
    const volatile uint32_t* index_ = nullptr;  // the log's shared index, once mapped
    // The run of commits this connection made one after the other with none between them: the
    // stamp before the first and after the last.
    std::optional<Stamp> own_from_, own_to_, write_began_;
    int64_t syncs_ = 0;
    int64_t log_cuts_ = 0;
    // The log, opened by this connection for its syncs (see sync); closed before the connection.
    sqlite3_file* log_file_ = nullptr;
    sqlite3_file* open_log();
    void close_log();
    int64_t page_size_ = 0;  // the store's page size, once read
    uint32_t woken_at_ = 0;  // the log's frames when the checkpointer was last woken
    // A store made by init: its close moves the log into the database file, so that the file
    // alone is the new unit when it takes the old one's place.
    bool created_ = false;
    std::unique_ptr<Checkpointer, CheckpointerStop> checkpointer_;
    std::vector<std::function<void()>> after_commit_;
    friend void begin(bool write);
    friend void commit();
    friend void rollback();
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
auto run_once(Db& db, bool w, F&& f) -> decltype(f()) {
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

// How often a read of a reader that may not write the unit is tried on a fresh connection when
// it finds the store damaged (the owner changed the files under it) before the damage stands.
inline constexpr int kReaderRetries = 4;

template <class F>
auto run(bool w, F&& f) -> decltype(f()) {
    Db& db = Db::get();
    std::lock_guard lock(db.mutex);
    if (!w && db.depth == 0 && db.read_only()) {
        for (int attempt = 0;; ++attempt) {
            try {
                return run_once(db, w, f);
            } catch (const Error& e) {
                if (e.cause() != Cause::Corrupt || attempt >= kReaderRetries) throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
            db.reopen_reader();
        }
    }
    return run_once(db, w, f);
}

template <class F>
auto read(F&& f) -> decltype(f()) {
    return run(false, std::forward<F>(f));
}
template <class F>
auto write(F&& f) -> decltype(f()) {
    return run(true, std::forward<F>(f));
}

}  // namespace nv::store
