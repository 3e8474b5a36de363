// PRAGMA integrity_check on a unit's store file, for the tests that kill writers.
#ifndef NORVANE_TESTS_RELIABILITY_INTEGRITY_H
#define NORVANE_TESTS_RELIABILITY_INTEGRITY_H

#include <sqlite3.h>

#include <string>

namespace nvrel {

// The check's rows joined by "; " ("ok" for a sound store), run through a connection of its own,
// read-only; or why the store could not be opened or read.
inline std::string IntegrityCheck(const std::string& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return msg;
    }
    sqlite3_busy_timeout(db, 10000);
    std::string out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK) {
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            if (!out.empty()) out += "; ";
            out += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        }
        if (rc != SQLITE_DONE) out += std::string(" (") + sqlite3_errmsg(db) + ")";
    } else {
        out = sqlite3_errmsg(db);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

}  // namespace nvrel

#endif
