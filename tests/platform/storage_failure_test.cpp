// What a platform call says when the unit's storage fails under it: each cause of failure
// leaves the last-error value a caller can act on (storage full, read-only media, access
// denied, a damaged store, a store held by another process), and the unit works again as soon
// as the cause is gone.
//
// The failures are made under the store: a file layer registered with SQLite as the default
// answers the store's writes with the result a test sets.
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "norvane/kernel_codes.h"
#include "unit_fixture.h"

namespace {

constexpr DWORD kSentinelError = 0xdeadbeef;

// ---- a file layer whose writes fail on demand ---------------------------------------------------

std::atomic<int> g_write_rc{SQLITE_OK};  // what the next writes answer; SQLITE_OK: written
sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

struct File {
    sqlite3_file base;
    sqlite3_file* real;
};
sqlite3_file* R(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
    if (int rc = g_write_rc.load(); rc != SQLITE_OK) return rc;
    return R(f)->pMethods->xWrite(R(f), p, n, o);
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    int rc = g_base->xOpen(g_base, name, file->real, flags, outFlags);
    if (file->real->pMethods) {
        // Every method passes through, but writes, which answer what the test asks.
        static const bool made = [&] {
            const sqlite3_io_methods* m = file->real->pMethods;
            g_methods = *m;
            g_methods.xClose = [](sqlite3_file* x) { return R(x)->pMethods->xClose(R(x)); };
            g_methods.xRead = [](sqlite3_file* x, void* p, int n, sqlite3_int64 o) {
                return R(x)->pMethods->xRead(R(x), p, n, o);
            };
            g_methods.xWrite = Write;
            g_methods.xTruncate = [](sqlite3_file* x, sqlite3_int64 n) { return R(x)->pMethods->xTruncate(R(x), n); };
            g_methods.xSync = [](sqlite3_file* x, int fl) { return R(x)->pMethods->xSync(R(x), fl); };
            g_methods.xFileSize = [](sqlite3_file* x, sqlite3_int64* n) { return R(x)->pMethods->xFileSize(R(x), n); };
            g_methods.xLock = [](sqlite3_file* x, int l) { return R(x)->pMethods->xLock(R(x), l); };
            g_methods.xUnlock = [](sqlite3_file* x, int l) { return R(x)->pMethods->xUnlock(R(x), l); };
            g_methods.xCheckReservedLock = [](sqlite3_file* x, int* o) {
                return R(x)->pMethods->xCheckReservedLock(R(x), o);
            };
            g_methods.xFileControl = [](sqlite3_file* x, int op, void* a) {
                return R(x)->pMethods->xFileControl(R(x), op, a);
            };
            g_methods.xSectorSize = [](sqlite3_file* x) { return R(x)->pMethods->xSectorSize(R(x)); };
            g_methods.xDeviceCharacteristics = [](sqlite3_file* x) {
                return R(x)->pMethods->xDeviceCharacteristics(R(x));
            };
            g_methods.xShmMap = [](sqlite3_file* x, int i, int sz, int ext, void volatile** p) {
                return R(x)->pMethods->xShmMap(R(x), i, sz, ext, p);
            };
            g_methods.xShmLock = [](sqlite3_file* x, int off, int n, int fl) {
                return R(x)->pMethods->xShmLock(R(x), off, n, fl);
            };
            g_methods.xShmBarrier = [](sqlite3_file* x) { R(x)->pMethods->xShmBarrier(R(x)); };
            g_methods.xShmUnmap = [](sqlite3_file* x, int del) { return R(x)->pMethods->xShmUnmap(R(x), del); };
            g_methods.xFetch = [](sqlite3_file* x, sqlite3_int64 o, int n, void** p) {
                return R(x)->pMethods->xFetch(R(x), o, n, p);
            };
            g_methods.xUnfetch = [](sqlite3_file* x, sqlite3_int64 o, void* p) {
                return R(x)->pMethods->xUnfetch(R(x), o, p);
            };
            return true;
        }();
        (void)made;
        f->pMethods = &g_methods;
    } else {
        f->pMethods = nullptr;
    }
    return rc;
}

void InstallFailingLayer() {
    if (!g_base) {
        g_base = sqlite3_vfs_find(nullptr);
        g_vfs = *g_base;
        g_vfs.zName = "nvtest-failing";
        g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_base->szOsFile;
        g_vfs.pNext = nullptr;
        g_vfs.xOpen = Open;
    }
    sqlite3_vfs_register(&g_vfs, 1);
}

void RemoveFailingLayer() {
    sqlite3_vfs_unregister(&g_vfs);
    sqlite3_vfs_register(g_base, 1);
}

// ---- the tests -----------------------------------------------------------------------------------

class StorageFailure : public nvtest::UnitTest {
protected:
    void SetUp() override {
        nvtest::UnitTest::SetUp();
        InstallFailingLayer();
        nv::platform_reset();  // the next call opens the unit through the layer
    }
    void TearDown() override {
        g_write_rc = SQLITE_OK;
        nv::platform_reset();
        RemoveFailingLayer();
        ::unsetenv("NORVANE_STORE_WAIT_MS");
        nvtest::UnitTest::TearDown();
    }
    // A registry write and a driver write, each with its result and last-error value.
    static LONG SetValue(DWORD v, DWORD* lastError) {
        HKEY k = nullptr;
        LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, KEY_ALL_ACCESS, &k);
        if (rc != ERROR_SUCCESS) return rc;
        SetLastError(kSentinelError);
        rc = RegSetValueExW(k, u"StorageTest", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        *lastError = GetLastError();
        RegCloseKey(k);
        return rc;
    }
    // The value as the unit holds it; 0xdeadbeef when it cannot be read.
    static DWORD GetValue() {
        HKEY k = nullptr;
        DWORD v = kSentinelError, size = sizeof v;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, 0, &k) != ERROR_SUCCESS) return kSentinelError;
        if (RegQueryValueExW(k, u"StorageTest", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS)
            v = kSentinelError;
        RegCloseKey(k);
        return v;
    }
    // A write of the control driver (the wireless LAN's power): a call that is not the
    // registry's and that writes the store.
    static bool DriverWrite(DWORD* lastError) {
        SetLastError(kSentinelError);
        HANDLE dev = CreateFileW(u"MIS1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (dev == INVALID_HANDLE_VALUE) {
            *lastError = GetLastError();
            return false;
        }
        DWORD on = 1, n = 0;
        BOOL ok = DeviceIoControl(dev, norvane::IOCTL_MIS_WLAN_POWER, &on, sizeof on, nullptr, 0, &n, nullptr);
        *lastError = GetLastError();
        CloseHandle(dev);
        return ok != FALSE;
    }
};

struct WriteFailure {
    const char* label;
    int rc;       // what the storage answers a write
    DWORD registry;  // the last-error value of a registry call
    DWORD other;     // of any other call
};

void PrintTo(const WriteFailure& f, std::ostream* os) { *os << f.label; }

const WriteFailure kWriteFailures[] = {
    {"storage_full", SQLITE_FULL, ERROR_DISK_FULL, ERROR_DISK_FULL},
    {"read_only_file", SQLITE_READONLY, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {"damaged", SQLITE_CORRUPT, ERROR_REGISTRY_CORRUPT, ERROR_FILE_CORRUPT},
    {"io_error", SQLITE_IOERR_WRITE, ERROR_NOT_READY, ERROR_NOT_READY},
};

class StorageWriteFailure : public StorageFailure, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(StorageWriteFailure, EachCauseHasItsOwnErrorAndPassesWithIt) {
    const WriteFailure& f = GetParam();
    DWORD err = 0;
    ASSERT_EQ(SetValue(1, &err), ERROR_SUCCESS);  // the unit works through the layer

    g_write_rc = f.rc;
    EXPECT_EQ(SetValue(2, &err), static_cast<LONG>(f.registry));
    EXPECT_EQ(err, f.registry);
    EXPECT_FALSE(DriverWrite(&err));
    EXPECT_EQ(err, f.other);

    // The cause gone, the unit takes writes again, and what failed was not kept.
    g_write_rc = SQLITE_OK;
    EXPECT_EQ(GetValue(), 1u);
    EXPECT_EQ(SetValue(3, &err), ERROR_SUCCESS);
    EXPECT_TRUE(DriverWrite(&err)) << "last-error " << err;
}

INSTANTIATE_TEST_SUITE_P(, StorageWriteFailure, ::testing::ValuesIn(kWriteFailures),
                         [](const auto& info) { return std::string(info.param.label); });

// Another process holds the store's write lock for longer than the unit's wait: a write fails
// with "busy" instead of hanging, a read goes on (the log lets readers past a writer), and
// once the lock is let go writes work again.
TEST_F(StorageFailure, StoreHeldPastTheWaitIsBusy) {
    ::setenv("NORVANE_STORE_WAIT_MS", "200", 1);
    nv::platform_reset();
    DWORD err = 0;
    ASSERT_EQ(SetValue(1, &err), ERROR_SUCCESS);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/terminal.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    EXPECT_EQ(SetValue(2, &err), ERROR_BUSY);
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_BUSY));
    EXPECT_FALSE(DriverWrite(&err));
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_BUSY));
    EXPECT_EQ(GetValue(), 1u);

    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(SetValue(3, &err), ERROR_SUCCESS);
}

}  // namespace
