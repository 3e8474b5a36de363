// Platform calls on a unit whose store is damaged underneath a running process: a table that
// another program dropped, pages overwritten, the file cut to nothing. No C++ exception may
// leave a platform call: each one answers with its failure value and a last-error value that
// says the store is damaged (a registry call: the registry is damaged; any other: a file is),
// and the process goes on.
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "unit_fixture.h"

namespace {

constexpr DWORD kSentinelError = 0xdeadbeef;

struct Damage {
    const char* label;
    std::function<void(const std::string& db)> apply;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.label; }

void Sql(const std::string& db, const char* sql) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    sqlite3_close(h);
}

const Damage kDamages[] = {
    {"faults_table_dropped", [](const std::string& db) { Sql(db, "DROP TABLE faults"); }},
    {"file_cut_to_nothing",
     [](const std::string& db) {
         Sql(db, "PRAGMA wal_checkpoint(TRUNCATE)");
         std::ofstream(db, std::ios::binary | std::ios::trunc);
     }},
    {"pages_overwritten",
     [](const std::string& db) {
         Sql(db, "PRAGMA wal_checkpoint(TRUNCATE)");
         std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(100);
         std::string junk(16 * 4096, '\xA5');
         f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
     }},
};

// One platform call: makes it and tells whether it answered with its failure value.
struct Call {
    const char* label;
    std::function<bool()> failed;
    DWORD error = ERROR_FILE_CORRUPT;
};

class DamagedStoreProfile : public nvtest::UnitTest {};

class DamagedStore : public nvtest::UnitTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedStore, CallsFailWithoutThrowing) {
    HMODULE lib = LoadLibraryW(u"norvane.dll");
    ASSERT_NE(lib, nullptr);
    HANDLE dev = CreateFileW(u"MIS1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(dev, INVALID_HANDLE_VALUE);
    GetParam().apply(dir_ + "/terminal.db");

    const Call calls[] = {
        {"CreateFileW", [] { return CreateFileW(u"MIS1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr) == INVALID_HANDLE_VALUE; }},
        {"DeviceIoControl", [&] { DWORD n = 0; BYTE b[4] = {}; return !DeviceIoControl(dev, 0xFFFF2000, b, 4, nullptr, 0, &n, nullptr); }},
        {"LoadLibraryW", [] { HMODULE m = LoadLibraryW(u"NorvaneInstall.dll"); if (m) FreeLibrary(m); return m == nullptr; }},
        {"GetProcAddressW", [&] { return GetProcAddressW(lib, u"WLanTurnon") == nullptr; }},
        {"LocalAlloc", [] { HLOCAL p = LocalAlloc(LMEM_FIXED, 16); if (p) LocalFree(p); return p == nullptr; }},
        {"KernelIoControl", [] { BYTE out[16]; DWORD n = 0; return !KernelIoControl(0x01010054, nullptr, 0, out, sizeof out, &n); }},
        {"RegOpenKeyExW", [] { HKEY k = nullptr; LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, 0, &k); if (rc == 0) RegCloseKey(k); return rc != 0; }, ERROR_REGISTRY_CORRUPT},
        {"ChangeDisplaySettingsEx", [] {
             DEVMODEW m = {};
             m.dmSize = sizeof m;
             m.dmFields = DM_DISPLAYORIENTATION;
             m.dmDisplayOrientation = 1;
             return ChangeDisplaySettingsEx(nullptr, &m, nullptr, CDS_RESET, nullptr) != DISP_CHANGE_SUCCESSFUL;
         }},
        {"CreateEventW", [] { HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"DamagedStoreEvent"); if (e) CloseHandle(e); return e == nullptr; }},
    };
    for (auto& c : calls) {
        SCOPED_TRACE(c.label);
        SetLastError(kSentinelError);
        bool failed = false;
        try {
            failed = c.failed();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "an exception left the call: " << e.what();
            continue;
        } catch (...) {
            ADD_FAILURE() << "an exception left the call";
            continue;
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(GetLastError(), c.error);
    }
    CloseHandle(dev);
    FreeLibrary(lib);
}

INSTANTIATE_TEST_SUITE_P(, DamagedStore, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.label); });

// A profile field of the wrong type (written into the stored profile by another program): the
// kernel call that reads it fails with "the data is invalid"; the unit's other answers stand.
TEST_F(DamagedStoreProfile, FieldOfTheWrongTypeFailsItsRequest) {
    Sql(dir_ + "/terminal.db",
        "UPDATE state SET value = json_set(value, '$.keyboardType', 'four') WHERE name = 'unit.profile'");
    BYTE out[4] = {0xEF, 0xBE, 0xAD, 0xDE};
    DWORD n = kSentinelError;
    SetLastError(kSentinelError);
    EXPECT_FALSE(KernelIoControl(0x000B20D0, nullptr, 0, out, sizeof out, &n));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(n, kSentinelError);
    EXPECT_EQ(out[0], 0xEF);
    BYTE id[16];
    EXPECT_TRUE(KernelIoControl(0x01010054, nullptr, 0, id, sizeof id, &n));
}

// A profile row that is no JSON any more (cut short by another program): the unit is damaged.
// The kernel call that needs the profile fails as on a damaged store, and the status says the
// unit is damaged and how to make it again instead of passing on a parser's message.
TEST_F(DamagedStoreProfile, RowThatIsNoJsonIsADamagedUnit) {
    Sql(dir_ + "/terminal.db", "UPDATE state SET value = substr(value, 1, 20) WHERE name = 'unit.profile'");
    BYTE id[16] = {};
    DWORD n = kSentinelError;
    SetLastError(kSentinelError);
    EXPECT_FALSE(KernelIoControl(0x01010054, nullptr, 0, id, sizeof id, &n));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_CORRUPT));
    try {
        nv::unit_status_json();
        ADD_FAILURE() << "the status of a unit with a damaged profile was read";
    } catch (const std::exception& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("is damaged: its stored profile cannot be read"), std::string::npos) << what;
        EXPECT_NE(what.find("norvane-terminal init --force"), std::string::npos) << what;
        EXPECT_EQ(nv::storage_error(e), static_cast<uint32_t>(ERROR_FILE_CORRUPT)) << what;
    }
}

}  // namespace
