#include "store.h"
#include "unit_swap.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "bounds.h"
#include "norvane/host.h"
#include "norvane/registry_roots.h"
#include "text.h"

namespace nv::store {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v);
CREATE TABLE IF NOT EXISTS reg_keys(
    id INTEGER PRIMARY KEY,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS reg_values(
    id INTEGER PRIMARY KEY,
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    seq INTEGER NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, fold));
CREATE INDEX IF NOT EXISTS reg_values_order ON reg_values(key, seq);
CREATE INDEX IF NOT EXISTS reg_keys_children ON reg_keys(parent, id);
CREATE TABLE IF NOT EXISTS state(name TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS faults(
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL,
    target TEXT NOT NULL,
    remaining INTEGER NOT NULL,
    error INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS trace(
    seq INTEGER PRIMARY KEY,
    time REAL NOT NULL,
    pid INTEGER NOT NULL,
    tid INTEGER NOT NULL,
    op TEXT NOT NULL,
    args TEXT NOT NULL,
    result TEXT NOT NULL,
    error INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS events(
    fold TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    manual INTEGER NOT NULL,
    signalled INTEGER NOT NULL,
    count INTEGER NOT NULL,
    owned INTEGER NOT NULL,
    opens INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS event_refs(
    fold TEXT NOT NULL,
    pid INTEGER NOT NULL,
    start INTEGER NOT NULL,
    refs INTEGER NOT NULL,
    ns INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(fold, pid, start)) WITHOUT ROWID;
INSERT OR IGNORE INTO meta(k, v) VALUES('schema', 3);
INSERT OR IGNORE INTO meta(k, v) VALUES('flushes', 0);
)sql";

// The schema, then the registry's roots as its first keys, one row each from the table of the
// roots.
std::string schema_sql() {
    std::string sql = kSchema;
    sql += "INSERT OR IGNORE INTO reg_keys(id, parent, name, fold) VALUES";
    for (size_t i = 0; i < registry::kRoots.size(); ++i) {
        const auto& r = registry::kRoots[i];
        sql += (i ? ",\n    (" : "\n    (") + std::to_string(r.id) + ", 0, '" + r.name + "', '" + text::fold(r.name) + "')";
    }
    return sql + ";\n";
}

// The layout of the store this build writes. A store of an older layout is brought up to it
// when it is opened; a newer one is refused.
constexpr int64_t kSchemaVersion = 3;

// Layout 1 kept each value's data inside the b-tree of the table's primary key (a table
// without row ids): one large value made every later change to that b-tree copy it about.
// Layout 2 keeps values in a table with row ids, their order in an index of its own, and marks
// a unit whose init finished ("complete"); a layout-1 unit counts as complete when its
// registry holds more than the four roots, as every seeded unit does.
constexpr const char* kMigrateFrom1 = R"sql(
CREATE TABLE reg_values_2(
    id INTEGER PRIMARY KEY,
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    seq INTEGER NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, fold));
INSERT INTO reg_values_2(key, name, fold, seq, type, data)
    SELECT key, name, fold, seq, type, data FROM reg_values ORDER BY key, seq;
DROP TABLE reg_values;
ALTER TABLE reg_values_2 RENAME TO reg_values;
CREATE INDEX reg_values_order ON reg_values(key, seq);
INSERT OR REPLACE INTO meta(k, v) VALUES('complete', (SELECT COUNT(*) > 4 FROM reg_keys));
UPDATE meta SET v = 2 WHERE k = 'schema';
)sql";

// Layout 3 adds an index of each key's sub-keys in the order they were made, so that the n-th
// sub-key of a key, and the one after it, are found by one index step instead of by sorting
// all the key's sub-keys on every call. Nothing stored changes.
constexpr const char* kMigrateFrom2 = R"sql(
CREATE INDEX IF NOT EXISTS reg_keys_children ON reg_keys(parent, id);
UPDATE meta SET v = 3 WHERE k = 'schema';
)sql";

std::mutex g_open_mutex;
std::unique_ptr<Db> g_db;
std::vector<void (*)()> g_write_hooks;

void check(int rc, sqlite3* db, const std::string& dir, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) fail(rc, db, dir, what);
}

// SQLite reports a busy or locked database only when its own wait ran out; the platform goes
// on waiting, up to the store's wait limit, since a store another process holds for a moment is
// not a failure of the caller's operation. One that is held for longer fails the call with
// "busy", so that a process that hangs while it holds the store does not hang every other.
bool busy(int rc) {
    int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

class Wait {
public:
    // True while the store is still to be waited for.
    bool again() {
        if (std::chrono::steady_clock::now() - start_ >= wait_limit()) return false;
        pause_briefly();
        return true;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

std::atomic<int64_t> g_wait_ms{-1};

bool on_read_only_media(const std::string& dir) {
    struct statvfs vfs {};
    return ::statvfs(dir.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

// Why this process may not write the unit in dir, or NotReady when it may. The store's log and
// shared memory are made beside the database file, so the folder must be writable too.
Cause write_barrier(const std::string& dir) {
    if (on_read_only_media(dir)) return Cause::ReadOnlyMedia;
    if (::access((store_path(dir)).c_str(), W_OK) != 0 || ::access(dir.c_str(), W_OK) != 0)
        return errno == EROFS ? Cause::ReadOnlyMedia : Cause::Denied;
    return Cause::NotReady;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string uri_path(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Opens the store in dir. A process that may not write the unit (read-only media, or files that
// belong to another user) opens it for reading in a way that makes no file in the unit's folder:
// a log or shared memory it made would belong to it, and the owner could no longer write the
// unit. While the owner's log and shared memory are there (a writer has the unit open) they are
// read as they are; without them the database file alone is the whole store, and it is read as
// a file that does not change while it is read.
int open_store(const std::string& dir, bool create, Cause& readOnly, sqlite3** db, Cause force = Cause::NotReady) {
    std::string path = store_path(dir);
    readOnly = create ? Cause::NotReady : force != Cause::NotReady ? force : write_barrier(dir);
    if (readOnly == Cause::NotReady) {
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
        return sqlite3_open_v2(path.c_str(), db, flags, nullptr);
    }
    int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI;
    std::string uri = uri_path(path);
    // On full storage the shared memory may be there but cut short (it could not grow), and no
    // writer can be at work: the database file is read as it stands.
    if (force == Cause::Full || !(file_exists(path + "-wal") && file_exists(path + "-shm"))) uri += "?immutable=1";
    return sqlite3_open_v2(uri.c_str(), db, flags, nullptr);
}

}  // namespace

std::chrono::milliseconds wait_limit() {
    int64_t ms = g_wait_ms.load();
    if (ms < 0) {
        ms = 30000;
        if (const char* v = std::getenv("NORVANE_STORE_WAIT_MS"); v && *v) {
            char* end = nullptr;
            long long n = std::strtoll(v, &end, 10);
            if (end && *end == 0 && n >= 0) ms = n;
        }
        g_wait_ms = ms;
    }
    return std::chrono::milliseconds(ms);
}

Cause cause_of(int rc, sqlite3* db, const std::string& dir, bool fixed_sql) {
    int sys = db ? sqlite3_system_errno(db) : 0;
    switch (rc & 0xff) {
        case SQLITE_FULL: return Cause::Full;
        case SQLITE_IOERR:
            if (sys == ENOSPC || sys == EDQUOT) return Cause::Full;
            if (sys == EROFS) return Cause::ReadOnlyMedia;
            if (sys == EACCES || sys == EPERM) return Cause::Denied;
            return Cause::NotReady;
        case SQLITE_READONLY:
            // The file was moved or removed under the connection: the unit is gone, not locked.
            if (rc == SQLITE_READONLY_DBMOVED) return Cause::NotReady;
            return on_read_only_media(dir) ? Cause::ReadOnlyMedia : Cause::Denied;
        case SQLITE_PERM:
        case SQLITE_AUTH: return Cause::Denied;
        case SQLITE_CANTOPEN:
            if (sys == EACCES || sys == EPERM) return Cause::Denied;
            if (sys == EROFS) return Cause::ReadOnlyMedia;
            return Cause::NotReady;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return Cause::Corrupt;
        case SQLITE_BUSY: return Cause::Busy;
        case SQLITE_LOCKED: return Cause::Locked;
        case SQLITE_ERROR: return fixed_sql ? Cause::Corrupt : Cause::NotReady;
        default: return Cause::NotReady;
    }
}

void fail(int rc, sqlite3* db, const std::string& dir, const std::string& what, bool fixed_sql) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw Error(what + ": " + msg, cause_of(rc, db, dir, fixed_sql));
}

uint32_t last_error(const Error& e, Use use) {
    switch (e.cause()) {
        case Cause::NotReady: return ERROR_NOT_READY;
        case Cause::Full: return ERROR_DISK_FULL;
        case Cause::ReadOnlyMedia: return ERROR_WRITE_PROTECT;
        case Cause::Denied: return ERROR_ACCESS_DENIED;
        case Cause::Corrupt: return use == Use::Registry ? ERROR_REGISTRY_CORRUPT : ERROR_FILE_CORRUPT;
        case Cause::Busy: return ERROR_BUSY;
        case Cause::Locked: return ERROR_LOCK_VIOLATION;
    }
    return ERROR_NOT_READY;
}

Stmt& Stmt::bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
}
Stmt& Stmt::bind(int i, double v) {
    sqlite3_bind_double(s_, i, v);
    return *this;
}
Stmt& Stmt::bind(int i, std::string_view v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bind_blob(int i, std::span<const uint8_t> v) {
    // A zero-length blob is still a blob, not NULL.
    static const uint8_t empty = 0;
    sqlite3_bind_blob(s_, i, v.empty() ? &empty : v.data(), static_cast<int>(v.size()),
                      SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bind_null(int i) {
    sqlite3_bind_null(s_, i);
    return *this;
}

bool Stmt::step() {
    Wait wait;
    for (;;) {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) {
            sqlite3_reset(s_);  // ready to be bound and run again
            return false;
        }
        sqlite3* db = sqlite3_db_handle(s_);
        const char* file = sqlite3_db_filename(db, "main");
        std::string dir = file ? std::filesystem::path(file).parent_path().string() : std::string();
        sqlite3_reset(s_);
        if (busy(rc) && wait.again()) continue;
        // The platform's statements are fixed: one that SQLite calls wrong when it runs (a
        // table or column gone) found the store's layout damaged.
        fail(rc, db, dir, "store", true);
    }
}

Stmt::~Stmt() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
}

int64_t Stmt::i64(int c) const { return sqlite3_column_int64(s_, c); }
double Stmt::f64(int c) const { return sqlite3_column_double(s_, c); }
bool Stmt::null(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }

std::string Stmt::text(int c) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return p ? std::string(p, sqlite3_column_bytes(s_, c)) : std::string();
}

std::vector<uint8_t> Stmt::blob(int c) const {
    auto p = static_cast<const uint8_t*>(sqlite3_column_blob(s_, c));
    int n = sqlite3_column_bytes(s_, c);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

Db::Db(const std::string& dir, bool create) : dir_(dir) {
    static std::atomic<uint64_t> opened{0};
    serial_ = ++opened;
    g_wait_ms = -1;  // the wait is read again for each unit opened
    std::string path = store_path(dir);
    // Opens the store, readable only when force says why; the failure, or nullopt.
    auto attempt = [&](Cause force) -> std::optional<Error> {
        int rc = open_store(dir, create, read_only_, &db_, force);
        if (rc != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            Cause cause = cause_of(rc, db_, dir);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return Error("cannot open the unit at " + dir + ": " + msg, cause);
        }
        sqlite3_busy_timeout(db_, static_cast<int>(std::min<int64_t>(5000, wait_limit().count())));
        sqlite3_extended_result_codes(db_, 1);
        Wait wait;
        // The log is cut back to its bound when it is checkpointed.
        const std::string writable =
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF; PRAGMA cache_size=-16384;"
            " PRAGMA journal_size_limit=" + std::to_string(bounds::kStoreLogBytes) + ";";
        for (;;) {
            char* err = nullptr;
            // The page cache holds up to 16 MiB (taken only as pages are read): the registry's
            // b-trees of a key with 100,000 values fit in it, so reaching any of them costs the
            // same as in a small key instead of a read of its pages from the file system each time.
            // A reader leaves the journal mode to the store's owner: the store is in WAL mode
            // from its init.
            rc = sqlite3_exec(db_,
                              read_only() ? "PRAGMA foreign_keys=OFF; PRAGMA cache_size=-16384;"
                                          : writable.c_str(),
                              nullptr, nullptr, &err);
            sqlite3_free(err);
            if (!busy(rc) || !wait.again()) break;
        }
        // A file that is not a unit's database is named, so the user knows which one to look at;
        // a file that is no database at all is no unit (not ready), not a damaged one.
        if (rc != SQLITE_OK) {
            std::string msg = sqlite3_errmsg(db_);
            Cause cause = (rc & 0xff) == SQLITE_NOTADB ? Cause::NotReady : cause_of(rc, db_, dir);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return Error("cannot open the unit's database " + path + ": " + msg, cause);
        }
        return std::nullopt;
    };
    auto failed = attempt(Cause::NotReady);
    // Storage too full for the store's log and shared memory still lets the unit be read: it
    // is opened for reading, and every change fails as the storage being full.
    if (failed && !create && !read_only() && failed->cause() == Cause::Full) failed = attempt(Cause::Full);
    if (failed) throw *failed;
    int rc = SQLITE_OK;
    // A write-ahead log that is missing or empty when the connection opens means every commit
    // made before is in the database file, which the checkpoint that emptied the log synced:
    // nothing is waiting to be made durable. A log with frames in it may hold commits of
    // another process that were never synced, so the first sync of this process is done in
    // full. The version is read first: a commit after it moves the version, one before it
    // leaves frames in the log.
    synced_version_ = data_version();
    struct stat wal {};
    if (::stat((path + "-wal").c_str(), &wal) != 0 || wal.st_size == 0) synced_changes_ = 0;
    struct stat file {};
    if (::stat(path.c_str(), &file) == 0) {
        dev_ = static_cast<uint64_t>(file.st_dev);
        ino_ = static_cast<uint64_t>(file.st_ino);
    }
    if (!create) {
        try {
            check_layout();
            if (!read_only()) add_missing_tables();
        } catch (...) {
            // The destructor does not run for an object whose constructor throws: the cached
            // statements are finalized here, so that the connection really closes.
            for (auto& [sql, st] : cache_) sqlite3_finalize(st);
            cache_.clear();
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw;
        }
    }
    if (create) {
        // Free pages are kept at the end of the file, so that what the trace gives up can be
        // handed back to the file system without rebuilding the store. It must be chosen before
        // the first table is made.
        sqlite3_exec(db_, "PRAGMA auto_vacuum=INCREMENTAL", nullptr, nullptr, nullptr);
        Wait wait;
        for (;;) {
            rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            if (!busy(rc) || !wait.again()) break;
        }
        check(rc, db_, dir_, "store schema");
        char* err = nullptr;
        rc = sqlite3_exec(db_, schema_sql().c_str(), nullptr, nullptr, &err);
        std::string msg = err ? err : "";
        sqlite3_free(err);
        if (rc != SQLITE_OK) {
            Cause cause = cause_of(rc, db_, dir_);
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw Error("store schema: " + msg, cause);
        }
        for (;;) {
            rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
            if (!busy(rc) || !wait.again()) break;
        }
        check(rc, db_, dir_, "store schema");
    }
}

// The store's layout version and whether its init finished; a store that is not a unit's,
// is newer than this build or was left half-made is refused with what to do about it.
void Db::check_layout() {
    int64_t version = -1;
    bool complete = false;
    {
        sqlite3_stmt* s = nullptr;
        int prc = sqlite3_prepare_v2(db_, "SELECT k, v FROM meta WHERE k IN ('schema', 'complete')", -1, &s,
                                     nullptr);
        if (prc != SQLITE_OK) {
            sqlite3_finalize(s);
            // A file that is no database, or one without the unit's tables, is not a unit (not
            // ready); a unit's store whose pages cannot be read is a damaged store.
            throw Error("the file " + store_path(dir_) + " is not a unit's store (" +
                            sqlite3_errmsg(db_) + "); make the unit again: norvane-terminal init --force",
                        (prc & 0xff) == SQLITE_NOTADB ? Cause::NotReady : cause_of(prc, db_, dir_));
        }
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            std::string k = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            if (k == "schema") version = sqlite3_column_int64(s, 1);
            if (k == "complete") complete = sqlite3_column_int64(s, 1) != 0;
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE)
            throw Error("cannot read the unit's store at " + dir_ + ": " + sqlite3_errmsg(db_),
                        cause_of(rc, db_, dir_));
    }
    if (version < 1)
        throw Error("the file " + store_path(dir_) + " is not a unit's store (no layout version); "
                    "make the unit again: norvane-terminal init --force");
    refuse_foreign_objects();
    if (version > kSchemaVersion)
        throw Error("the unit at " + dir_ + " has store layout " + std::to_string(version) +
                    ", newer than this build reads (" + std::to_string(kSchemaVersion) +
                    "): use the Norvane that made it, or make the unit again");
    // Layout 2 differs from 3 only by an index, so a reader that may not write the unit reads
    // it as it is; the next process that may write brings it up to date.
    bool migrate = version < kSchemaVersion && !(read_only() && version >= 2);
    if (migrate) {
        Wait wait;
        for (;;) {
            int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            if (!busy(rc) || !wait.again()) {
                check(rc, db_, dir_, "store migration");
                break;
            }
        }
        // Another process may have brought the store up to date while this one waited. Each
        // step brings the layout one version up, all of them in the one transaction.
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, "SELECT v FROM meta WHERE k = 'schema'", -1, &s, nullptr);
        int64_t now = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : version;
        sqlite3_finalize(s);
        char* err = nullptr;
        int rc = SQLITE_OK;
        if (now == 1) rc = sqlite3_exec(db_, kMigrateFrom1, nullptr, nullptr, &err);
        if (rc == SQLITE_OK && now <= 2) rc = sqlite3_exec(db_, kMigrateFrom2, nullptr, nullptr, &err);
        std::string msg = err ? err : "";
        sqlite3_free(err);
        if (rc != SQLITE_OK) {
            Cause cause = cause_of(rc, db_, dir_);
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw Error("cannot bring the unit at " + dir_ + " up to store layout " +
                            std::to_string(kSchemaVersion) + ": " + msg,
                        cause);
        }
        for (;;) {
            rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
            if (!busy(rc) || !wait.again()) break;
        }
        check(rc, db_, dir_, "store migration");
        sqlite3_stmt* c = nullptr;
        sqlite3_prepare_v2(db_, "SELECT v FROM meta WHERE k = 'complete'", -1, &c, nullptr);
        complete = sqlite3_step(c) == SQLITE_ROW && sqlite3_column_int64(c, 0) != 0;
        sqlite3_finalize(c);
    }
    if (!complete)
        throw Error("the unit at " + dir_ + " is incomplete: the init that made it did not finish; "
                    "make it again: norvane-terminal init --force");
}

// A unit's store holds tables and indexes only. A trigger or a view was put there by another
// program: a trigger runs inside every write of the platform's (one that loops would hang every
// caller), so such a store is refused as not a unit's.
void Db::refuse_foreign_objects() {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view') LIMIT 1",
                           -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return;  // what cannot be read here is reported by the reads that follow
    }
    std::string found;
    if (sqlite3_step(s) == SQLITE_ROW)
        found = std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + " '" +
                reinterpret_cast<const char*>(sqlite3_column_text(s, 1)) + "'";
    sqlite3_finalize(s);
    if (!found.empty())
        throw Error("the file " + dir_ + "/terminal.db is not a unit's store (it holds a " + found +
                    ", which a unit never has); make the unit again: norvane-terminal init --force");
}

// Tables that a unit made by an earlier build of the same layout lacks are added when a
// process that may write opens it; an earlier build that opens the unit later passes them by.
void Db::add_missing_tables() {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'event_refs'", -1,
                                &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        fail(rc, db_, dir_, "store layout");
    }
    rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(rc, db_, dir_, "store layout");
    auto add = [&](const char* sql) {
        Wait wait;
        int r;
        for (;;) {
            r = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
            if (!busy(r) || !wait.again()) break;
        }
        // Another process may have added it meanwhile.
        if (r == SQLITE_ERROR && std::string(sqlite3_errmsg(db_)).find("duplicate column") != std::string::npos) return;
        check(r, db_, dir_, "store layout");
    };
    if (rc == SQLITE_DONE)
        add("CREATE TABLE IF NOT EXISTS event_refs(fold TEXT NOT NULL, pid INTEGER NOT NULL,"
            " start INTEGER NOT NULL, refs INTEGER NOT NULL, ns INTEGER NOT NULL DEFAULT 0,"
            " PRIMARY KEY(fold, pid, start)) WITHOUT ROWID");
    // The PID namespace of a reference's owner (see events_store.cpp).
    s = nullptr;
    rc = sqlite3_prepare_v2(db_, "SELECT 1 FROM pragma_table_info('event_refs') WHERE name = 'ns'", -1, &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        fail(rc, db_, dir_, "store layout");
    }
    rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc == SQLITE_DONE) add("ALTER TABLE event_refs ADD COLUMN ns INTEGER NOT NULL DEFAULT 0");
    else if (rc != SQLITE_ROW) fail(rc, db_, dir_, "store layout");
}

bool Db::complete(const std::string& dir) {
    sqlite3* db = nullptr;
    Cause readOnly = Cause::NotReady;
    if (open_store(dir, false, readOnly, &db) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return true;  // unreadable: nothing says it is unfinished
    }
    sqlite3_busy_timeout(db, 5000);
    auto one = [&](const char* sql) -> std::optional<int64_t> {
        sqlite3_stmt* s = nullptr;
        std::optional<int64_t> v;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            v = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return v;
    };
    bool result = true;
    auto schema = one("SELECT v FROM meta WHERE k = 'schema'");
    if (schema && *schema == 1)
        result = one("SELECT COUNT(*) > 4 FROM reg_keys").value_or(1) != 0;
    else if (schema)
        result = one("SELECT v FROM meta WHERE k = 'complete'").value_or(0) != 0;
    sqlite3_close_v2(db);
    return result;
}

void Db::reopen_reader() {
    if (!read_only() || depth > 0) return;
    for (auto& [sql, s] : cache_) sqlite3_finalize(s);
    cache_.clear();
    index_ = nullptr;
    sqlite3_close_v2(db_);
    db_ = nullptr;
    Cause why = read_only_;
    int rc = open_store(dir_, false, why, &db_, read_only_);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        Cause cause = cause_of(rc, db_, dir_);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw Error("cannot open the unit at " + dir_ + " again: " + msg, cause);
    }
    sqlite3_busy_timeout(db_, static_cast<int>(std::min<int64_t>(5000, wait_limit().count())));
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_exec(db_, "PRAGMA foreign_keys=OFF; PRAGMA cache_size=-16384;", nullptr, nullptr, nullptr);
    serial_ += uint64_t{1} << 32;  // another connection: nothing cached for the old one is taken for it
}

void Db::mark_complete() {
    write([&] { prepare("INSERT OR REPLACE INTO meta(k, v) VALUES('complete', 1)").run(); });
}

void Db::check_current() {
    if (!replaced_) {
        struct stat file {};
        std::string path = store_path(dir_);
        if (::stat(path.c_str(), &file) == 0 && static_cast<uint64_t>(file.st_dev) == dev_ &&
            static_cast<uint64_t>(file.st_ino) == ino_)
            return;
        forget_files();
    }
    throw Error("the unit at " + dir_ + " was replaced or removed after this program opened it "
                "(norvane-terminal init --force?): start the program again");
}

// The files at the unit's path belong to another store now: when this connection closes it
// must leave the write-ahead log at that path alone (it would otherwise delete it).
void Db::forget_files() {
    replaced_ = true;
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

Db::~Db() {
    for (auto& [sql, s] : cache_) sqlite3_finalize(s);
    if (db_) {
        if (!replaced_) {
            struct stat file {};
            std::string path = store_path(dir_);
            if (::stat(path.c_str(), &file) != 0 || static_cast<uint64_t>(file.st_dev) != dev_ ||
                static_cast<uint64_t>(file.st_ino) != ino_)
                forget_files();
        }
        sqlite3_close_v2(db_);
    }
}

Db& Db::get() {
    std::lock_guard lock(g_open_mutex);
    if (!g_db) {
        std::string dir = terminal_dir();
        // An init that was stopped part-way is finished (or its leftovers cleared) first.
        settle_inits(dir);
        if (!exists(dir)) {
            // A unit that is there but cannot be read is not an invitation to make a new one.
            struct stat st {};
            if (::stat((store_path(dir)).c_str(), &st) != 0 && errno != ENOENT && errno != ENOTDIR)
                throw Error("cannot read the unit at " + dir + ": " + std::strerror(errno),
                            errno == EACCES || errno == EPERM ? Cause::Denied : Cause::NotReady);
            throw Error("no unit at " + dir + " (run: norvane-terminal init)");
        }
        g_db.reset(new Db(dir, false));
    }
    return *g_db;
}

void Db::reset() {
    std::lock_guard lock(g_open_mutex);
    g_db.reset();
}

bool Db::exists(const std::string& dir) {
    struct stat st {};
    return ::stat((store_path(dir)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void Db::create(const std::string& dir) {
    std::lock_guard lock(g_open_mutex);
    g_db.reset();
    g_db.reset(new Db(dir, true));
}

Stmt Db::prepare(const char* sql) {
    for (auto& [k, s] : cache_)
        if (k == sql) return Stmt(s);
    sqlite3_stmt* s = nullptr;
    Wait wait;
    for (;;) {
        int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        if (rc == SQLITE_OK) break;
        if (!busy(rc) || !wait.again()) fail(rc, db_, dir_, sql, true);
    }
    // A statement the cache cannot take (no memory for its entry) is finalized here: one left
    // behind would keep the connection open after it is closed.
    try {
        cache_.emplace_back(sql, s);
    } catch (...) {
        sqlite3_finalize(s);
        throw;
    }
    return Stmt(s);
}

void Db::exec(const char* sql) {
    Wait wait;
    for (;;) {
        char* err = nullptr;
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
        std::string msg = err ? err : "";
        sqlite3_free(err);
        if (rc == SQLITE_OK) return;
        if (!busy(rc) || !wait.again()) throw Error(std::string("store: ") + msg, cause_of(rc, db_, dir_));
    }
}

int64_t Db::changes() { return sqlite3_changes64(db_); }
int64_t Db::last_rowid() { return sqlite3_last_insert_rowid(db_); }
int64_t Db::total_changes() { return sqlite3_total_changes64(db_); }

int64_t Db::data_version() {
    auto s = prepare("PRAGMA data_version");
    return s.step() ? s.i64(0) : 0;
}

std::optional<Db::Stamp> Db::commit_stamp() {
    // A reader that may not write the unit maps no shared index: mapping it would make the
    // shared-memory file in the unit's folder, as the reader's, and the owner could no longer
    // write. Its fault checks ask the data version instead.
    if (read_only()) return std::nullopt;
    if (!index_) {
        // The shared index is mapped by the connection already (the store is in WAL mode); asking
        // the file for its first region again hands back that mapping.
        sqlite3_file* f = nullptr;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f ||
            !f->pMethods || f->pMethods->iVersion < 2 || !f->pMethods->xShmMap)
            return std::nullopt;
        void volatile* region = nullptr;
        if (f->pMethods->xShmMap(f, 0, 32768, 0, &region) != SQLITE_OK || !region) return std::nullopt;
        index_ = static_cast<const volatile uint32_t*>(region);
    }
    // The index's header: a counter of write transactions (word 2), the last valid frame of the
    // log (word 4) and the log's first salt (word 8), which changes when the log starts over.
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    return Stamp{index_[2], index_[4], index_[8]};
}

void Db::sync() {
    std::lock_guard lock(mutex);
    if (depth > 0) throw Error("sync inside a transaction");
    // Nothing to do when neither this process nor another one committed since the last sync:
    // everything committed is on storage already. Commits of this process are counted by the
    // rows they changed, those of other processes by the data version. Reads, keys opened for
    // writing without a change and the trace's own records change neither.
    int64_t changes = total_changes() - excluded_;
    int64_t version = data_version();
    if (changes == synced_changes_ && version == synced_version_) return;
    // Every commit is in the write-ahead log already; one sync of the log puts all of them on
    // storage. Without a log file (nothing written yet) a synced commit does the same.
    sqlite3_file* wal = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) == SQLITE_OK && wal &&
        wal->pMethods) {
        if (wal->pMethods->xSync(wal, SQLITE_SYNC_FULL) == SQLITE_OK) {
            ++syncs_;
            synced_changes_ = changes;
            synced_version_ = version;
            return;
        }
    }
    exec("PRAGMA synchronous=FULL");
    try {
        write([&] { prepare("UPDATE meta SET v = v + 1 WHERE k = 'flushes'").run(); });
    } catch (...) {
        exec("PRAGMA synchronous=NORMAL");
        throw;
    }
    exec("PRAGMA synchronous=NORMAL");
    ++syncs_;
    // The counter's own change is on storage with the rest.
    synced_changes_ = total_changes() - excluded_;
    synced_version_ = data_version();
}

bool Db::incremental_vacuum() {
    if (incremental_ < 0) {
        auto s = prepare("PRAGMA auto_vacuum");
        incremental_ = s.step() && s.i64(0) == 2 ? 1 : 0;
        s.run();
    }
    return incremental_ == 1;
}

void Db::give_space_back() {
    std::lock_guard lock(mutex);
    if (incremental_vacuum()) {
        prepare("PRAGMA incremental_vacuum").run();
        return;
    }
    // A unit made before free pages were kept at the end: the store is rebuilt once, in that
    // layout, when no transaction is open (a rebuild cannot run inside one).
    if (rebuild_wanted_) return;
    rebuild_wanted_ = true;
    after_commit([this] {
        rebuild_wanted_ = false;
        exec("PRAGMA auto_vacuum=INCREMENTAL");
        exec("VACUUM");
        incremental_ = -1;
        // The rebuilt store went through the log; the log is emptied and cut back.
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    });
}

void Db::bound_log(uint32_t frames) {
    // Cheap first: no page is smaller than 512 bytes.
    if (static_cast<int64_t>(frames) * (512 + 24) <= bounds::kStoreLogBound) return;
    int64_t page = 4096;
    {
        auto s = prepare("PRAGMA page_size");
        if (s.step()) page = s.i64(0);
    }
    if (static_cast<int64_t>(frames) * (page + 24) + 32 <= bounds::kStoreLogBound) return;
    // Readers that overlap without a pause keep every passive checkpoint from starting the log
    // over. Past its bound the writer checkpoints it in full and cuts it back, waiting (as for
    // any busy store) for the readers of the log to move on; new readers then read the
    // database file. A checkpoint that cannot finish in the wait is tried after the next commit.
    sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    ++log_cuts_;
}

void Db::after_commit(std::function<void()> work) {
    std::lock_guard lock(mutex);
    if (depth == 0) {
        work();
        return;
    }
    after_commit_.push_back(std::move(work));
}

namespace {
// Runs a transaction's own statement, kept prepared; a busy store is waited for, and a failure
// reads as it would from exec.
void control(Db& db, const char* sql) {
    auto s = db.prepare(sql);
    Wait wait;
    for (;;) {
        int rc = sqlite3_step(s.raw());
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
            sqlite3_reset(s.raw());
            return;
        }
        std::string msg = sqlite3_errmsg(db.raw());
        sqlite3_reset(s.raw());
        if (busy(rc) && wait.again()) continue;
        throw Error("store: " + msg, cause_of(rc, db.raw(), db.dir()));
    }
}
}  // namespace

void begin(bool w) {
    Db& db = Db::get();
    // A unit replaced underneath this process (init --force) is never read or written again:
    // what this process would write would land in a store nobody sees.
    db.check_current();
    if (w && db.read_only()) {
        Cause c = db.read_only_cause();
        throw Error("the unit at " + db.dir() + " can only be read now" +
                        (c == Cause::ReadOnlyMedia ? " (its storage is read-only)"
                         : c == Cause::Full        ? " (its storage is full)"
                                                   : " (its files belong to another user)"),
                    c);
    }
    // The statements are kept prepared: a transaction is the platform's commonest step.
    control(db, w ? "BEGIN IMMEDIATE" : "BEGIN");
    db.depth = 1;
    db.in_write = w;
    // With the write lock held the shared index stands at the last commit of any process.
    db.write_began_ = w ? db.commit_stamp() : std::nullopt;
    if (w) {
        try {
            for (auto hook : g_write_hooks) hook();
        } catch (...) {
            rollback();
            throw;
        }
    }
}

void commit() {
    Db& db = Db::get();
    control(db, "COMMIT");
    db.depth = 0;
    db.in_write = false;
    // A commit that moved the index's transaction counter by exactly one was this one alone (a
    // commit of another process after it moves the counter again): it extends this
    // connection's run of commits, or starts a new one.
    if (auto pre = db.write_began_) {
        db.write_began_.reset();
        auto post = db.commit_stamp();
        if (post && post->change == pre->change + 1) {
            if (!(db.own_to_ && *db.own_to_ == *pre)) db.own_from_ = pre;
            db.own_to_ = post;
        }
        if (post) db.bound_log(post->frame);
    }
    // What waited for the commit runs now, each piece outside any transaction; a piece may queue
    // more, which runs in turn.
    while (!db.after_commit_.empty()) {
        auto work = std::move(db.after_commit_);
        db.after_commit_.clear();
        for (auto& w : work) {
            try {
                w();
            } catch (const std::exception&) {
                // The caller's change is committed and stands; what followed it failed on its
                // own (a store gone busy or away) and is not the caller's failure.
            }
        }
    }
}

void rollback() {
    Db& db = Db::get();
    sqlite3_exec(db.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
    ++db.rollbacks;
    db.depth = 0;
    db.in_write = false;
    db.after_commit_.clear();
    db.rebuild_wanted_ = false;
    db.write_began_.reset();
}

void on_write_begin(void (*hook)()) { g_write_hooks.push_back(hook); }

}  // namespace nv::store

namespace nv {

std::string terminal_dir() {
    // Made absolute at once: a process that changes its working folder later, or a program
    // started from another folder with the same setting, still finds the same unit.
    auto absolute = [](const std::string& p) {
        std::error_code ec;
        auto a = std::filesystem::absolute(p, ec);
        return ec ? p : a.lexically_normal().string();
    };
    if (const char* d = std::getenv("NORVANE_TERMINAL"); d && *d) return absolute(d);
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        return absolute(std::string(x) + "/norvane/terminal");
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else {
        // Without HOME the user's home folder comes from the account, never the working folder.
        struct passwd pw {};
        struct passwd* found = nullptr;
        char buf[4096];
        if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty()) home = "/";
    return absolute(home + "/.local/share/norvane/terminal");
}

bool terminal_exists(const std::string& dir) {
    // A unit whose init was stopped part-way exists once its swap is finished; a swap that
    // cannot be finished here is reported when the unit is opened.
    try {
        store::settle_inits(dir);
    } catch (const store::Error&) {
        return true;
    }
    return store::Db::exists(dir);
}

}  // namespace nv
