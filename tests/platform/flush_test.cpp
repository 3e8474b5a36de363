// RegFlushKey and what survives a power loss: every value written before a flush returns is on
// storage, also when the write came from another thread or another process; a flush with
// nothing new to make durable (only reads, keys opened that already existed, the trace's own
// records, a second flush, a unit opened again after what it holds was flushed, by this process
// or another one) does no sync at all.
//
// A power loss is imitated under the store: a file layer registered with SQLite keeps, for the
// database and its write-ahead log, the bytes each held at its last sync. After a "power loss"
// the files are put back to those bytes and the unit is opened again, so only what was synced
// is found.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "unit_fixture.h"

extern char** environ;

namespace {

// ---- a file layer that remembers what is on storage ----------------------------------------

struct Storage {
    std::mutex m;
    // database and log files: their bytes at the last sync; nullopt when never on storage
    std::map<std::string, std::optional<std::string>> synced;
    int syncs = 0;
    int databaseSyncs = 0;  // of the database file: a checkpoint moved the log into it
};
Storage g_storage;
sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;

struct File {
    sqlite3_file base;
    sqlite3_file* real;  // the base layer's file, right behind this record
    bool tracked;
    char path[512];
};

std::optional<std::string> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

File* F(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* R(sqlite3_file* f) { return F(f)->real; }

int Close(sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); }
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) { return R(f)->pMethods->xRead(R(f), p, n, o); }
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) { return R(f)->pMethods->xWrite(R(f), p, n, o); }
int Truncate(sqlite3_file* f, sqlite3_int64 n) { return R(f)->pMethods->xTruncate(R(f), n); }
int Sync(sqlite3_file* f, int flags) {
    int rc = R(f)->pMethods->xSync(R(f), flags);
    if (rc == SQLITE_OK && F(f)->tracked) {
        std::lock_guard lock(g_storage.m);
        g_storage.synced[F(f)->path] = ReadWhole(F(f)->path);
        ++g_storage.syncs;
        if (std::string_view(F(f)->path).ends_with("/terminal.db")) ++g_storage.databaseSyncs;
    }
    return rc;
}
int FileSize(sqlite3_file* f, sqlite3_int64* n) { return R(f)->pMethods->xFileSize(R(f), n); }
int Lock(sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); }
int Unlock(sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); }
int CheckReserved(sqlite3_file* f, int* out) { return R(f)->pMethods->xCheckReservedLock(R(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return R(f)->pMethods->xFileControl(R(f), op, arg); }
int SectorSize(sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); }
int Device(sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); }
int ShmMap(sqlite3_file* f, int i, int sz, int ext, void volatile** p) {
    return R(f)->pMethods->xShmMap(R(f), i, sz, ext, p);
}
int ShmLock(sqlite3_file* f, int off, int n, int flags) { return R(f)->pMethods->xShmLock(R(f), off, n, flags); }
void ShmBarrier(sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); }
int ShmUnmap(sqlite3_file* f, int del) { return R(f)->pMethods->xShmUnmap(R(f), del); }
int Fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return R(f)->pMethods->xFetch(R(f), o, n, p); }
int Unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return R(f)->pMethods->xUnfetch(R(f), o, p); }

const sqlite3_io_methods kMethods = {3,        Close,      Read,          Write,       Truncate,   Sync,
                                     FileSize, Lock,       Unlock,        CheckReserved, FileControl,
                                     SectorSize, Device,   ShmMap,        ShmLock,     ShmBarrier, ShmUnmap,
                                     Fetch,    Unfetch};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = F(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->tracked = name && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) && std::strlen(name) < sizeof file->path;
    if (file->tracked) {
        std::strcpy(file->path, name);
        std::lock_guard lock(g_storage.m);
        // A file found at its first open is taken as on storage; one made now is not, yet.
        if (!g_storage.synced.count(name)) g_storage.synced[name] = ReadWhole(name);
    }
    int rc = g_base->xOpen(g_base, name, file->real, flags, outFlags);
    f->pMethods = file->real->pMethods ? &kMethods : nullptr;
    return rc;
}
int Delete(sqlite3_vfs*, const char* name, int syncDir) { return g_base->xDelete(g_base, name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_base->xAccess(g_base, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_base->xFullPathname(g_base, name, n, out);
}

void InstallStorageLayer() {
    if (!g_base) {
        g_base = sqlite3_vfs_find(nullptr);
        g_vfs = *g_base;
        g_vfs.zName = "nvtest-storage";
        g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_base->szOsFile;
        g_vfs.pNext = nullptr;
        g_vfs.xOpen = Open;
        g_vfs.xDelete = Delete;
        g_vfs.xAccess = Access;
        g_vfs.xFullPathname = FullPathname;
    }
    sqlite3_vfs_register(&g_vfs, 1);
}

void RemoveStorageLayer() {
    sqlite3_vfs_unregister(&g_vfs);
    sqlite3_vfs_register(g_base, 1);
}

// ---- another process on the unit ------------------------------------------------------------
// The test binary starts itself with NV_FLUSH_CHILD set (the copy writes one value and does not
// flush) or with NV_FLUSH_CHILD_FLUSHES set (it writes another value and flushes it); either copy
// does so before any test runs and ends without closing the unit.
constexpr const char16_t* kPath = u"Software\\Norvane\\Flush";
constexpr DWORD kFromChild = 0xC0FFEE;
constexpr DWORD kFlushedByChild = 0xF1005ED;

// The child's exit status: 0, or 10 (no key), 11 (the write failed), 12 (the flush failed).
int ChildWrites(const char16_t* name, DWORD v, bool flush) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return 10;
    if (RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS) return 11;
    if (flush && RegFlushKey(HKEY_LOCAL_MACHINE) != ERROR_SUCCESS) return 12;
    return 0;
}

[[maybe_unused]] const int kChildExit = [] {
    if (std::getenv("NV_FLUSH_CHILD")) ::_exit(ChildWrites(u"Child", kFromChild, false));
    if (std::getenv("NV_FLUSH_CHILD_FLUSHES")) ::_exit(ChildWrites(u"ChildFlushed", kFlushedByChild, true));
    return 0;
}();

int RunChild() { return nvtest::SpawnSelf("NV_FLUSH_CHILD"); }
int RunFlushingChild() { return nvtest::SpawnSelf("NV_FLUSH_CHILD_FLUSHES"); }

// ---- the tests ------------------------------------------------------------------------------

class FlushTest : public nvtest::UnitTest {
protected:
    void SetUp() override {
        nvtest::UnitTest::SetUp();
        // The unit made, closed, and opened again through the storage layer (which takes the
        // files it finds as on storage).
        nv::platform_reset();
        {
            std::lock_guard lock(g_storage.m);
            g_storage.synced.clear();
            g_storage.syncs = 0;
        }
        InstallStorageLayer();
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
        ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    }
    void TearDown() override {
        nv::platform_reset();
        RemoveStorageLayer();
        nvtest::UnitTest::TearDown();
    }

    static int Syncs() {
        std::lock_guard lock(g_storage.m);
        return g_storage.syncs;
    }
    static int DatabaseSyncs() {
        std::lock_guard lock(g_storage.m);
        return g_storage.databaseSyncs;
    }

    static void Write(const char16_t* name, DWORD v) {
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // The value, or nullopt when it is not there.
    static std::optional<DWORD> Read(const char16_t* name) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
        DWORD v = 0, size = 4;
        LONG rc = RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(k);
        if (rc != ERROR_SUCCESS) return std::nullopt;
        return v;
    }
    static LONG Flush() { return RegFlushKey(HKEY_LOCAL_MACHINE); }

    // Power is lost now: the database and its log go back to their bytes at their last sync,
    // the shared index of the log goes, and the unit is opened afresh.
    void PowerLoss() {
        std::map<std::string, std::optional<std::string>> onStorage;
        {
            std::lock_guard lock(g_storage.m);
            onStorage = g_storage.synced;
        }
        nv::platform_reset();  // what closing writes and syncs does not count: it is put back below
        for (auto& [path, bytes] : onStorage) {
            if (bytes) {
                std::ofstream(path, std::ios::binary | std::ios::trunc) << *bytes;
            } else {
                std::remove(path.c_str());
            }
        }
        std::remove((dir_ + "/terminal.db-shm").c_str());
        std::lock_guard lock(g_storage.m);
        g_storage.synced.clear();
    }
};

// Whether a flush syncs, after each kind of step: only a change that is not yet on storage
// makes it sync, and then once.
TEST_F(FlushTest, SyncsOnlyWhenSomethingNewWasCommitted) {
    struct Case {
        const char* label;
        std::function<void()> step;
        bool syncs;
    };
    const Case cases[] = {
        {"a value written", [] { Write(u"A", 1); }, true},
        {"a value deleted",
         [] {
             HKEY k = nullptr;
             ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
             EXPECT_EQ(RegDeleteValueW(k, u"A"), ERROR_SUCCESS);
             RegCloseKey(k);
         },
         true},
        {"a key created",
         [] {
             HKEY k = nullptr;
             DWORD disposition = 0;
             ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Flush\\New", 0, nullptr, 0,
                                       KEY_ALL_ACCESS, nullptr, &k, &disposition),
                       ERROR_SUCCESS);
             EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
             RegCloseKey(k);
         },
         true},
        {"another process wrote", [] { ASSERT_EQ(RunChild(), 0) << "10: no key, 11: write failed"; }, true},
        {"nothing since the last flush", [] {}, false},
        {"values read and the trace written",
         [] {
             EXPECT_EQ(Read(u"Child"), kFromChild);
             EXPECT_EQ(Read(u"Missing"), std::nullopt);
         },
         false},
        {"an existing key opened for writing, nothing written",
         [] {
             HKEY k = nullptr;
             DWORD disposition = 0;
             ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                       &disposition),
                       ERROR_SUCCESS);
             EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
             RegCloseKey(k);
         },
         false},
        {"a value written on another thread", [] { std::thread([] { Write(u"B", 2); }).join(); }, true},
        // The log stays when the unit is closed; the mark beside it tells the process that opens
        // it again how far the log's syncs reached, whichever process made them.
        {"the unit closed and opened again, values read",
         [this] {
             nv::platform_reset();
             EXPECT_EQ(Read(u"B"), 2u);
             EXPECT_TRUE(std::filesystem::exists(dir_ + "/terminal.db-synced"));
         },
         false},
        {"another process wrote and flushed",
         [] {
             ASSERT_EQ(RunFlushingChild(), 0) << "10: no key, 11: write, 12: flush";
             EXPECT_EQ(Read(u"ChildFlushed"), kFlushedByChild);
         },
         false},
        {"a value written, the unit closed before a flush and opened again",
         [] {
             Write(u"C", 1);
             nv::platform_reset();
             EXPECT_EQ(Read(u"C"), 1u);
         },
         true},
        {"the unit closed and opened again with its mark made unreadable",
         [this] {
             nv::platform_reset();
             std::ofstream(dir_ + "/terminal.db-synced", std::ios::binary | std::ios::trunc) << "not a mark";
             EXPECT_EQ(Read(u"C"), 1u);
         },
         true},
        {"the unit closed and opened again with its mark filled with other bytes",
         [this] {
             nv::platform_reset();
             std::ofstream(dir_ + "/terminal.db-synced", std::ios::binary | std::ios::trunc)
                 << std::string(4096, '\xff');
             EXPECT_EQ(Read(u"C"), 1u);
         },
         true},
        // A write of the bytes a value holds already changes no page: nothing reaches the log.
        {"a value written again as it stands", [] { Write(u"B", 2); }, false},
        {"a value written again as it stands, after a write on another thread",
         [] {
             std::thread([] { Write(u"B", 3); }).join();
             Write(u"B", 3);
         },
         true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.step();
        int before = Syncs();
        EXPECT_EQ(Flush(), ERROR_SUCCESS);
        // One sync when there is something to make durable, none otherwise.
        EXPECT_EQ(Syncs() - before, c.syncs ? 1 : 0);
    }
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

// What a power loss right after the last step leaves: every value flushed, nothing unflushed.
TEST_F(FlushTest, FlushedValuesSurviveAPowerLoss) {
    struct Case {
        const char* label;
        std::function<void()> steps;
        const char16_t* name;
        std::optional<DWORD> after;
    };
    const Case cases[] = {
        {"written, flushed", [] { Write(u"V", 1); Flush(); }, u"V", 1},
        // The imitation does lose what was never synced.
        {"written, not flushed", [] { Write(u"V", 1); }, u"V", std::nullopt},
        {"written, flushed, read, flushed again",
         [] {
             Write(u"V", 1);
             Flush();
             EXPECT_EQ(Read(u"V"), 1u);
             Flush();
         },
         u"V", 1},
        {"flushed, written again, read, flushed",
         [] {
             Write(u"V", 1);
             Flush();
             Write(u"V", 2);
             EXPECT_EQ(Read(u"V"), 2u);
             Flush();
         },
         u"V", 2},
        {"written on another thread, flushed here",
         [] {
             std::thread([] { Write(u"V", 3); }).join();
             Flush();
         },
         u"V", 3},
        {"written by another process, flushed here",
         [] {
             EXPECT_EQ(Read(u"Child"), std::nullopt);  // this process is on the unit first
             ASSERT_EQ(RunChild(), 0);
             Flush();
         },
         u"Child", kFromChild},
        {"written, the unit closed and opened again, read, flushed",
         [] {
             Write(u"V", 4);
             nv::platform_reset();
             EXPECT_EQ(Read(u"V"), 4u);
             Flush();
         },
         u"V", 4},
        // The mark that lets the process that opens the unit again skip its sync names only
        // what is on storage: a value written after it is still synced by the next flush.
        {"written, flushed, the unit closed and opened again, written, flushed",
         [] {
             Write(u"V", 6);
             Flush();
             nv::platform_reset();
             EXPECT_EQ(Read(u"V"), 6u);
             Flush();
             Write(u"W", 7);
             Flush();
         },
         u"W", 7},
        {"written by another process before this one opened the unit, flushed here",
         [] {
             // This process leaves the unit (what it wrote is taken as on storage); the other
             // one writes and ends without a sync; this one comes back and only flushes.
             nv::platform_reset();
             {
                 std::lock_guard lock(g_storage.m);
                 for (auto& [path, bytes] : g_storage.synced) bytes = ReadWhole(path);
             }
             ASSERT_EQ(RunChild(), 0);
             Flush();
         },
         u"Child", kFromChild},
        {"flushed, then moved into the database file by the checkpointer and the log started over",
         [] {
             Write(u"V", 4);
             Flush();
             int before = DatabaseSyncs();
             // More, until the log has grown past the point where the checkpointer is woken and it
             // has moved the log into the database file (its thread is given a moment after each
             // value); fewer pages than SQLite's own checkpoint after a commit waits for.
             HKEY k = nullptr;
             ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
             std::vector<BYTE> filler(4000, 0x5A);
             for (int i = 0; i < 200 && DatabaseSyncs() == before; ++i) {
                 std::string n = "Filler" + std::to_string(i);
                 std::u16string name(n.begin(), n.end());
                 ASSERT_EQ(RegSetValueExW(k, name.c_str(), 0, REG_BINARY, filler.data(),
                                          static_cast<DWORD>(filler.size())),
                           ERROR_SUCCESS);
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             }
             RegCloseKey(k);
             for (int i = 0; i < 2000 && DatabaseSyncs() == before; ++i)
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             ASSERT_GT(DatabaseSyncs(), before) << "the checkpointer never moved the log into the database file";
             // What is written after it and not flushed is not on storage.
             Write(u"V", 5);
         },
         u"V", 4},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.steps();
        if (HasFatalFailure()) return;
        PowerLoss();
        EXPECT_EQ(Read(c.name), c.after);
        // The next case starts from a unit without the value, on storage.
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
        RegDeleteValueW(k, c.name);
        RegCloseKey(k);
        ASSERT_EQ(Flush(), ERROR_SUCCESS);
        ASSERT_EQ(Read(c.name), std::nullopt);
    }
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

}  // namespace
