// A unit as a whole: init makes the new unit beside the old one and swaps it in only when it
// is complete, a unit left unfinished is named as such and replaced by a plain init, a process
// whose unit was replaced underneath it refuses to go on writing into it, and the store's
// layout version is checked when it is opened (an older one brought up to date, a newer one
// refused with both versions).
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "unit_fixture.h"

namespace {

namespace fs = std::filesystem;

void Sql(const std::string& db, const char* sql) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    sqlite3_close(h);
}

std::optional<int64_t> SqlValue(const std::string& db, const char* sql) {
    sqlite3* h = nullptr;
    std::optional<int64_t> v;
    if (sqlite3_open(db.c_str(), &h) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            v = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return v;
}

class UnitStore : public nvtest::UnitTest {
protected:
    std::string Db() const { return dir_ + "/terminal.db"; }
    // A DWORD under HKLM\Test, or nullopt with the call's error in error_.
    std::optional<DWORD> Get() {
        HKEY k = nullptr;
        error_ = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Test", 0, 0, &k);
        if (error_ != ERROR_SUCCESS) return std::nullopt;
        DWORD v = 0, size = 4;
        error_ = RegQueryValueExW(k, u"Kept", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(k);
        if (error_ != ERROR_SUCCESS) return std::nullopt;
        return v;
    }
    LONG Put(DWORD v) {
        HKEY k = nullptr;
        LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Test", 0, nullptr, 0, 0, nullptr, &k, nullptr);
        if (rc != ERROR_SUCCESS) return rc;
        rc = RegSetValueExW(k, u"Kept", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        RegCloseKey(k);
        return rc;
    }
    // The message the store gives when it is opened afresh.
    std::string OpenError() {
        nv::platform_reset();
        try {
            nv::unit_status_json();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    LONG error_ = 0;
};

// A profile that init refuses leaves the old unit as it was: its registry, its files, and no
// leftovers of the attempt in its folder.
TEST_F(UnitStore, RefusedProfileKeepsTheOldUnit) {
    ASSERT_EQ(Put(7), ERROR_SUCCESS);
    std::ofstream(dir_ + "/fs/windows/app.txt") << "mine";
    nvtest::TempDir tmp;
    struct Row {
        const char* label;
        std::string text;
    };
    const Row rows[] = {
        {"not an object", "[1, 2]"},
        {"unknown base", R"({"base": "nosuch"})"},
        {"malformed hex", R"({"base": "default", "uuid": "zz"})"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.label);
        std::string profile = tmp.path() + "/bad.json";
        std::ofstream(profile) << r.text;
        EXPECT_THROW(nv::terminal_init(dir_, profile, true), std::exception);
        EXPECT_EQ(Get(), std::optional<DWORD>(7));
        std::ifstream in(dir_ + "/fs/windows/app.txt");
        std::string text;
        in >> text;
        EXPECT_EQ(text, "mine");
        std::vector<std::string> entries;
        for (auto& e : fs::directory_iterator(dir_)) entries.push_back(e.path().filename().string());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries.front(), "fs");
        for (auto& e : entries) EXPECT_EQ(e.rfind(".init-", 0), std::string::npos) << e;
    }
}

// An init that never finished leaves a store without its completion mark: every use names it as
// incomplete and says how to make it again, and a plain init replaces it without --force.
TEST_F(UnitStore, UnfinishedUnitIsNamedAndReplaced) {
    nv::platform_reset();
    Sql(Db(), "DELETE FROM meta WHERE k = 'complete'");
    std::string e = OpenError();
    EXPECT_NE(e.find("the unit at " + dir_ + " is incomplete"), std::string::npos) << e;
    EXPECT_NE(e.find("norvane-terminal init --force"), std::string::npos) << e;
    EXPECT_EQ(Get(), std::nullopt);
    EXPECT_EQ(error_, ERROR_NOT_READY);
    nv::platform_reset();
    EXPECT_NO_THROW(nv::terminal_init(dir_, "default", false));
    EXPECT_EQ(OpenError(), "");
    // A finished unit is not replaced without being asked.
    EXPECT_THROW(nv::terminal_init(dir_, "default", false), std::runtime_error);
}

// The unit made again underneath a running process: that process's next call fails and says
// why, instead of acknowledging writes into a store nobody reads; the new unit is untouched.
TEST_F(UnitStore, ReplacedUnitIsRefusedByTheProcessThatHeldIt) {
    ASSERT_EQ(Put(1), ERROR_SUCCESS);
    nvtest::TempDir other;
    // Another process's init --force: a whole new store renamed over this one.
    {
        nv::platform_reset();
        ::setenv("NORVANE_TERMINAL", other.path().c_str(), 1);
        nv::terminal_init(other.path(), "default", true);
        nv::platform_reset();
        ::setenv("NORVANE_TERMINAL", dir_.c_str(), 1);
    }
    ASSERT_EQ(Put(2), ERROR_SUCCESS);  // this process holds the unit again
    fs::rename(other.path() + "/terminal.db", Db());
    fs::remove(dir_ + "/terminal.db-wal");
    fs::remove(dir_ + "/terminal.db-shm");
    EXPECT_EQ(Put(3), ERROR_NOT_READY);
    EXPECT_EQ(Get(), std::nullopt);
    EXPECT_EQ(error_, ERROR_NOT_READY);
    // Closing the old connection leaves the new unit's files alone; the new unit has nothing of
    // the old one.
    nv::platform_reset();
    EXPECT_EQ(Get(), std::nullopt);
    EXPECT_EQ(error_, ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(Put(4), ERROR_SUCCESS);
    EXPECT_EQ(Get(), std::optional<DWORD>(4));
}

TEST_F(UnitStore, NewerLayoutIsRefusedWithBothVersions) {
    nv::platform_reset();
    Sql(Db(), "UPDATE meta SET v = 9 WHERE k = 'schema'");
    std::string e = OpenError();
    EXPECT_NE(e.find("has store layout 9, newer than this build reads (3)"), std::string::npos) << e;
    EXPECT_EQ(SqlValue(Db(), "SELECT v FROM meta WHERE k = 'schema'"), 9);
}

TEST_F(UnitStore, ForeignStoreIsNamed) {
    nv::platform_reset();
    Sql(Db(), "DROP TABLE meta");
    std::string e = OpenError();
    EXPECT_NE(e.find("is not a unit's store"), std::string::npos) << e;
}

// A unit of an older layout is brought up to date when it is opened, every value and its
// order kept: layout 1 kept values in the key's b-tree and had no completion mark, layout 2 had
// no index of each key's sub-keys in the order they were made.
struct OlderLayout {
    const char* label;
    const char* sql;  // turns a unit of today into one of that layout
};

const OlderLayout kOlderLayouts[] = {
    {"layout 1", R"sql(
        CREATE TABLE v1(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,
                        seq INTEGER NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,
                        PRIMARY KEY(key, fold)) WITHOUT ROWID;
        INSERT INTO v1 SELECT key, name, fold, seq, type, data FROM reg_values;
        DROP TABLE reg_values;
        ALTER TABLE v1 RENAME TO reg_values;
        DROP INDEX reg_keys_children;
        DELETE FROM meta WHERE k = 'complete';
        UPDATE meta SET v = 1 WHERE k = 'schema';)sql"},
    {"layout 2", R"sql(
        DROP INDEX reg_keys_children;
        UPDATE meta SET v = 2 WHERE k = 'schema';)sql"},
};

TEST_F(UnitStore, OlderLayoutIsBroughtUpToDate) {
    for (auto& layout : kOlderLayouts) {
        SCOPED_TRACE(layout.label);
        Reinit("default");
        ASSERT_EQ(Put(5), ERROR_SUCCESS);
        nv::platform_reset();
        Sql(Db(), layout.sql);
        auto before = SqlValue(Db(), "SELECT COUNT(*) FROM reg_values");
        EXPECT_EQ(Get(), std::optional<DWORD>(5));
        // The sub-keys still come in the order they were made.
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, 0, &k), ERROR_SUCCESS);
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            WCHAR name[64];
            DWORD size = 64;
            if (RegEnumKeyExW(k, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names.push_back(nv::utf8(std::u16string(name, size)));
        }
        ASSERT_GT(names.size(), 1u);
        EXPECT_EQ(names.back(), "Test");  // made last, by Put
        RegCloseKey(k);
        nv::platform_reset();
        EXPECT_EQ(SqlValue(Db(), "SELECT v FROM meta WHERE k = 'schema'"), 3);
        EXPECT_EQ(SqlValue(Db(), "SELECT v FROM meta WHERE k = 'complete'"), 1);
        EXPECT_EQ(SqlValue(Db(), "SELECT COUNT(*) FROM reg_values"), before);
        EXPECT_EQ(SqlValue(Db(), "SELECT COUNT(*) FROM pragma_index_list('reg_values') WHERE name = 'reg_values_order'"), 1);
        EXPECT_EQ(SqlValue(Db(), "SELECT COUNT(*) FROM pragma_index_list('reg_keys') WHERE name = 'reg_keys_children'"), 1);
    }
}

}  // namespace
