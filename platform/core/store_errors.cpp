// The store's failures: why an engine call failed, in the terms a caller can act on, and the
// last-error value each cause leaves.
#include "store_detail.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "norvane/platform.h"

namespace nv::store {

namespace detail {

// ROW and DONE pass as success, so the result of a step can be checked here as well as that of an
// exec.
void check(int rc, sqlite3* db, const std::string& dir, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) fail(rc, db, dir, what);
}

bool on_read_only_media(const std::string& dir) {
    struct statvfs vfs {};
    // A failed statvfs gives false, so write_barrier goes on to its access checks.
    return ::statvfs(dir.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

}  // namespace detail

using detail::on_read_only_media;

Cause cause_of(int rc, sqlite3* db, const std::string& dir, bool fixed_sql) {
    // Both the errno and the message belong to the connection's latest failure, so callers ask for
    // the cause before they roll back or close. Without a connection, I/O and open failures end as
    // NotReady.
    int sys = db ? sqlite3_system_errno(db) : 0;
    // The low byte is the primary code: SQLITE_IOERR_WRITE, 778, is 10 + 3 * 256 and lands on
    // SQLITE_IOERR, 10.
    switch (rc & 0xff) {
        case SQLITE_FULL: return Cause::Full;
        case SQLITE_IOERR:
            // Db's constructor retries for reading only on Full, so a full disk reported as an I/O
            // error must be told apart here.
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
        // Db's constructor and check_layout turn NOTADB into NotReady themselves before they ask
        // here.
        case SQLITE_NOTADB: return Cause::Corrupt;
        case SQLITE_BUSY: return Cause::Busy;
        case SQLITE_LOCKED: return Cause::Locked;
        // Stmt::step and Db::prepare pass fixed_sql as true, which makes a missing table count as
        // damage.
        case SQLITE_ERROR: return fixed_sql ? Cause::Corrupt : Cause::NotReady;
        default: return Cause::NotReady;
    }
}

void fail(int rc, sqlite3* db, const std::string& dir, const std::string& what, bool fixed_sql) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw Error(what + ": " + msg, cause_of(rc, db, dir, fixed_sql));
}

// The use changes the result for Corrupt alone.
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

}  // namespace nv::store
