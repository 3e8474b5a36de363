// The store's layout: the tables a new store is made with, the steps that bring a store of an
// older layout up to this build's, and the checks that refuse a store that is not a unit's.
#include "store_detail.h"

#include <optional>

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

}  // namespace

namespace detail {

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
}  // namespace detail

using detail::busy;
using detail::check;
using detail::open_store;
using detail::Wait;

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
        throw Error("the file " + store_path(dir_) + " is not a unit's store (it holds a " + found +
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
    // The PID namespace of a reference's owner. The events and their references have left the
    // store for the unit's events file (events_store.cpp); the two tables stay in the layout,
    // unwritten, so that a unit keeps one layout whichever build opens it, and the first use of
    // a unit without the file takes the services' events' counts from them.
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

void Db::mark_complete() {
    write([&] { prepare("INSERT OR REPLACE INTO meta(k, v) VALUES('complete', 1)").run(); });
}

}  // namespace nv::store
