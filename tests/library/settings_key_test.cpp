// SettingsKey, the library's settings store, compiled into the test: how it opens, reads,
// writes and closes, checked against the unit's registry and the trace of each operation.
#include "settings_key.h"

#include <optional>
#include <string>
#include <vector>

#include "unit_fixture.h"

namespace {

using norvane::SettingsKey;

constexpr const char16_t* kPath = u"Software\\Norvane\\Settings";

class SettingsKeyTest : public nvtest::UnitTest {
protected:
    // Writes a value straight through the platform, outside the trace that a test reads.
    void Put(const char16_t* name, DWORD type, const std::vector<BYTE>& bytes) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(k, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);
        Mark();
    }
    // The value as the registry holds it: type and raw bytes.
    std::pair<DWORD, std::vector<BYTE>> Get(HKEY root, const char16_t* path, const char16_t* name) {
        HKEY k = nullptr;
        std::pair<DWORD, std::vector<BYTE>> out{0xdeadbeef, {}};
        if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return out;
        DWORD size = 0;
        if (RegQueryValueExW(k, name, nullptr, &out.first, nullptr, &size) == ERROR_SUCCESS) {
            out.second.resize(size);
            RegQueryValueExW(k, name, nullptr, &out.first, out.second.data(), &size);
        }
        RegCloseKey(k);
        return out;
    }
};

struct ReadCase {
    const char* label;
    std::optional<std::pair<DWORD, std::vector<BYTE>>> stored;  // type and bytes; none: missing
    DWORD fallback;
    DWORD expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class SettingsKeyRead : public SettingsKeyTest, public ::testing::WithParamInterface<ReadCase> {};

// ReadDword asks for at most 4 bytes and no type; what the registry puts over the fallback is
// the answer.
TEST_P(SettingsKeyRead, ReadsAtMostFourRawBytesOverTheFallback) {
    const ReadCase& c = GetParam();
    if (c.stored) {
        Put(u"Value", c.stored->first, c.stored->second);
    } else {
        Put(u"Other", REG_DWORD, {1, 0, 0, 0});
    }
    SettingsKey k;
    k.OpenKey(HKEY_LOCAL_MACHINE, kPath);
    ASSERT_NE(k.key, nullptr);
    Mark();
    EXPECT_EQ(k.ReadDword(u"Value", c.fallback), c.expected);
    EXPECT_TRUE(nvtest::TraceMatches(Calls(),
                                     {R"(RegQueryValueExW(0x100, "Value", null, null, *, 4) = *)"}));
    k.CloseKey();
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Values, SettingsKeyRead,
    ::testing::Values(
        ReadCase{"dword", {{REG_DWORD, {0x44, 0x33, 0x22, 0x11}}}, 0, 0x11223344},
        // A value of another type that fits is taken as its raw bytes.
        ReadCase{"binary_4_bytes_raw", {{REG_BINARY, {0x01, 0x02, 0x03, 0x04}}}, 0, 0x04030201},
        ReadCase{"sz_4_bytes_raw", {{REG_SZ, {'A', 0, 0, 0}}}, 0, 0x41},
        // A shorter value overwrites only its own bytes of the fallback.
        ReadCase{"two_bytes_over_fallback", {{REG_BINARY, {0xAA, 0xBB}}}, 0x11223344, 0x1122BBAA},
        ReadCase{"empty_value_keeps_fallback", {{REG_BINARY, {}}}, 0x55, 0x55},
        // A longer value does not fit: the fallback, not its first four bytes.
        ReadCase{"six_bytes_gives_fallback", {{REG_BINARY, {1, 2, 3, 4, 5, 6}}}, 0x77, 0x77},
        ReadCase{"six_bytes_dword_type_gives_fallback", {{REG_DWORD, {1, 2, 3, 4, 5, 6}}}, 9, 9},
        ReadCase{"missing_gives_fallback", std::nullopt, 0x12345678, 0x12345678},
        ReadCase{"missing_gives_zero_fallback", std::nullopt, 0, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// A key that did not open: ReadDword answers 0 whatever the fallback, WriteDword fails without
// reaching the registry, CloseKey neither closes nor flushes.
TEST_F(SettingsKeyTest, FailedOpenReadsZeroWritesNothingClosesNothing) {
    nv::fault_add("regkey", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", -1, 0);
    struct Row {
        const char* label;
        const char16_t* path;
        const char* openLine;
    };
    const Row rows[] = {
        {"missing", u"Software\\Norvane\\Absent",
         R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Software\\Norvane\\Absent", 0, 0x00020019, -) = 2)"},
        {"refused", u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts",
         R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", 0, 0x00020019, -) = 31)"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        Mark();
        SettingsKey k;
        k.key = reinterpret_cast<HKEY>(0x1);  // opening starts from a null key itself
        k.OpenKey(HKEY_LOCAL_MACHINE, row.path);
        EXPECT_EQ(k.key, nullptr);
        EXPECT_EQ(k.root, HKEY_LOCAL_MACHINE);
        EXPECT_EQ(k.ReadDword(u"BattSuspendTimeout", 0x1234), 0u);
        EXPECT_FALSE(k.WriteDword(u"BattSuspendTimeout", 5));
        k.CloseKey();
        EXPECT_TRUE(nvtest::TraceMatches(Calls(), {row.openLine}));
        EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    }
    // Opening never creates.
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Absent", 0, KEY_READ, &h),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(SettingsKeyTest, FailedCreateLeavesNoKey) {
    nv::fault_add("regkey", "HKCU\\ControlPanel\\BackLight", 1, ERROR_ACCESS_DENIED);
    SettingsKey k;
    EXPECT_FALSE(k.CreateKey(HKEY_CURRENT_USER, u"ControlPanel\\BackLight"));
    EXPECT_EQ(k.key, nullptr);
    EXPECT_FALSE(k.WriteDword(u"Brightness", 10));
    k.CloseKey();
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(), {R"(RegCreateKeyExW(HKEY_CURRENT_USER, "ControlPanel\\BackLight", 0, null, 0, 0x000F003F, null, -, 0x*) = 5)"}));
    EXPECT_EQ(Get(HKEY_CURRENT_USER, u"ControlPanel\\BackLight", u"Brightness").second,
              (std::vector<BYTE>{60, 0, 0, 0}));
}

// Create with all access, write a REG_DWORD of 4 bytes, close the key, then flush the root.
TEST_F(SettingsKeyTest, CreateWriteCloseThenFlushTheRoot) {
    SettingsKey k;
    ASSERT_TRUE(k.CreateKey(HKEY_CURRENT_USER, u"Software\\Norvane\\New"));
    EXPECT_TRUE(k.WriteDword(u"Level", 42));
    k.CloseKey();
    EXPECT_EQ(k.key, nullptr);
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(),
        {R"(RegCreateKeyExW(HKEY_CURRENT_USER, "Software\\Norvane\\New", 0, null, 0, 0x000F003F, null, 0x100, 1) = 0)",
         R"(RegSetValueExW(0x100, "Level", 0, 4, [4: 2a 00 00 00], 4) = 0)",
         "RegCloseKey(0x100) = 0", "RegFlushKey(HKEY_CURRENT_USER) = 0"}));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    auto v = Get(HKEY_CURRENT_USER, u"Software\\Norvane\\New", u"Level");
    EXPECT_EQ(v.first, REG_DWORD);
    EXPECT_EQ(v.second, (std::vector<BYTE>{42, 0, 0, 0}));
}

// The flush goes to the root the key was opened under, not to the key.
TEST_F(SettingsKeyTest, CloseKeyFlushesTheRootItWasOpenedUnder) {
    SettingsKey k;
    k.OpenKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts");
    ASSERT_NE(k.key, nullptr);
    EXPECT_EQ(k.ReadDword(u"BattSuspendTimeout", 0), 180u);
    Mark();
    k.CloseKey();
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(), {"RegCloseKey(0x100) = 0", "RegFlushKey(HKEY_LOCAL_MACHINE) = 0"}));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

}  // namespace
