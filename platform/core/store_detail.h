// What the store's own sources share and nobody else sees: the engine's header, the wait for a
// busy store, opening the store's file, and the layout a new store is made with.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <string>

#include "store.h"

namespace nv::store::detail {

// Throws the store's Error for a failed engine call (rc neither OK, DONE nor ROW).
void check(int rc, sqlite3* db, const std::string& dir, const char* what);

// Whether rc says the store is busy or locked (waited for, up to the store's wait limit).
bool busy(int rc);

// The wait for a busy store, from its construction up to the store's wait limit.
class Wait {
public:
    // True while the store is still to be waited for.
    bool again();

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Makes the store's wait limit be read again from the environment (each unit opened reads it).
void forget_wait_limit();

// Whether the file system that holds dir is mounted read-only.
bool on_read_only_media(const std::string& dir);

// Opens the store's file in dir, for reading only when the process may not write the unit (or
// force says why); readOnly gets the reason, NotReady when it may write. The engine's result.
int open_store(const std::string& dir, bool create, Cause& readOnly, sqlite3** db, Cause force = Cause::NotReady);

// Starts the log over with one frame of db's own, after a checkpoint moved all of it into the
// database file (or where there is no log yet): the commit that starts a log writes its header
// and syncs it (a new header that never reached storage could let frames of the older log be
// replayed over newer pages), so that sync is made here rather than in the next caller's
// commit. False when the store stayed busy past db's wait.
bool start_log(sqlite3* db);

// Whether the file at path is the one of that device and inode: the unit's path may name
// another store since it was opened (init --force made the unit again).
bool names_file(const std::string& path, uint64_t dev, uint64_t ino);

// The statements that make a new store: its tables, then the registry's roots as first keys.
std::string schema_sql();

}  // namespace nv::store::detail
