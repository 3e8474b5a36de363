// The store's connection: one per process, opened on first use; the statements prepared on it
// and kept for the connection's life; noticing a unit replaced under it.
#include "store_detail.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "bounds.h"
#include "norvane/host.h"
#include "unit_swap.h"

namespace nv::store {

namespace {
std::mutex g_open_mutex;
std::unique_ptr<Db> g_db;

using detail::on_read_only_media;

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

}  // namespace

namespace detail {

// Opens the store in dir. A process that may not write the unit (read-only media, or files that
// belong to another user) opens it for reading in a way that makes no file in the unit's folder:
// a log or shared memory it made would belong to it, and the owner could no longer write the
// unit. While the owner's log and shared memory are there (a writer has the unit open) they are
// read as they are; without them the database file alone is the whole store, and it is read as
// a file that does not change while it is read.
int open_store(const std::string& dir, bool create, Cause& readOnly, sqlite3** db, Cause force) {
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


}  // namespace detail

using detail::busy;
using detail::check;
using detail::open_store;
using detail::schema_sql;
using detail::Wait;

namespace {

// Opens the store's file and sets the connection up as every connection of the platform is: the
// engine's own wait for a busy store kept short (the platform waits on), extended result codes.
// The failure, its text beginning with what; nullopt when the connection is open.
std::optional<Error> open_connection(const std::string& dir, bool create, Cause& readOnly, sqlite3** db, Cause force,
                                     const std::string& what) {
    int rc = open_store(dir, create, readOnly, db, force);
    if (rc != SQLITE_OK) {
        std::string msg = *db ? sqlite3_errmsg(*db) : sqlite3_errstr(rc);
        Cause cause = cause_of(rc, *db, dir);
        sqlite3_close_v2(*db);
        *db = nullptr;
        return Error(what + ": " + msg, cause);
    }
    sqlite3_busy_timeout(*db, static_cast<int>(std::min<int64_t>(5000, wait_limit().count())));
    sqlite3_extended_result_codes(*db, 1);
    return std::nullopt;
}

}  // namespace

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

Db::Db(const std::string& dir, bool create) : dir_(dir), created_(create) {
    static std::atomic<uint64_t> opened{0};
    serial_ = ++opened;
    detail::forget_wait_limit();  // the wait is read again for each unit opened
    std::string path = store_path(dir);
    // Opens the store, readable only when force says why; the failure, or nullopt.
    auto attempt = [&](Cause force) -> std::optional<Error> {
        if (auto failed = open_connection(dir, create, read_only_, &db_, force, "cannot open the unit at " + dir))
            return failed;
        int rc = SQLITE_OK;
        Wait wait;
        // The log is cut back to its bound when it is checkpointed. A commit syncs nothing (a
        // flush does, see sync); checkpoints, which sync the log and the database file, are the
        // checkpointer's (store_log.cpp), not the closing process's: the log stays when the
        // connection closes, so a short process that writes makes no sync. SQLite's own
        // checkpoint after a commit stays, at its 1,000 pages, for a writer that never pauses
        // (the checkpointer keeps the log below that otherwise). init's own store is the
        // exception: its close moves the log into the file, which alone becomes the unit.
        const std::string writable =
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF; PRAGMA cache_size=-16384;"
            " PRAGMA journal_size_limit=" + std::to_string(bounds::kStoreLogBytes) + ";";
        if (!create && !read_only()) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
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

void Db::reopen_reader() {
    if (!read_only() || depth > 0) return;
    for (auto& [sql, s] : cache_) sqlite3_finalize(s);
    cache_.clear();
    index_ = nullptr;
    sqlite3_close_v2(db_);
    db_ = nullptr;
    Cause why = read_only_;
    if (auto failed = open_connection(dir_, false, why, &db_, read_only_, "cannot open the unit at " + dir_ + " again"))
        throw *failed;
    sqlite3_exec(db_, "PRAGMA foreign_keys=OFF; PRAGMA cache_size=-16384;", nullptr, nullptr, nullptr);
    serial_ += uint64_t{1} << 32;  // another connection: nothing cached for the old one is taken for it
}

namespace {

// A clock read without a system call (the kernel's page mapped into every process).
int64_t coarse_now_ns() {
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

bool Db::identity_due() const {
    return replaced_ || coarse_now_ns() - identity_seen_ns_ >= std::chrono::nanoseconds(kIdentityLook).count();
}

bool detail::names_file(const std::string& path, uint64_t dev, uint64_t ino) {
    struct stat file {};
    return ::stat(path.c_str(), &file) == 0 && static_cast<uint64_t>(file.st_dev) == dev &&
           static_cast<uint64_t>(file.st_ino) == ino;
}

void Db::check_current() {
    if (!replaced_) {
        if (detail::names_file(store_path(dir_), dev_, ino_)) {
            identity_seen_ns_ = coarse_now_ns();
            return;
        }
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
    checkpointer_.reset();  // a round still asked for is run first, on its own connection
    close_log();
    close_mark();
    for (auto& [sql, s] : cache_) sqlite3_finalize(s);
    if (db_) {
        if (!replaced_ && !detail::names_file(store_path(dir_), dev_, ino_)) forget_files();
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
        // A process that may not write the unit reads the owner's log as it finds it at the
        // open; when the owner's last connection checkpoints and removes the log between that
        // look and the first read, the read fails as denied (or finds the pages half-way): the
        // open is tried again, as the files stand then.
        for (int attempt = 0;; ++attempt) {
            try {
                g_db.reset(new Db(dir, false));
                break;
            } catch (const Error& e) {
                bool raced = (e.cause() == Cause::Denied || e.cause() == Cause::Corrupt) &&
                             write_barrier(dir) == Cause::Denied;
                if (!raced || attempt >= kReaderRetries) throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
        }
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

}  // namespace nv::store
