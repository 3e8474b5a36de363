// Power, suspend and restart, called as applications call it: norvane.dll loaded through the
// platform loader, each export looked up by name. The suspend time-outs are checked in the
// registry, in the trace (written battery first, the power manager told once, the key closed
// and the root flushed) and in the power manager having re-read them; the restarts by what the
// unit recorded. The handle table is empty after every call, on every path.
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library_fixture.h"

namespace {

using nvtest::Dword;
using nvtest::RegValue;

using nlohmann::json;

constexpr const char16_t* kKey = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";
constexpr const char* kKeyFault = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";
constexpr DWORD kSentinel = 0xdeadbeef;

const std::string kOpen =
    R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", 0, 0x00020019, 0x104) = 0)";
const std::string kClose = "RegCloseKey(0x104) = 0";
const std::string kFlush = "RegFlushKey(HKEY_LOCAL_MACHINE) = 0";
const std::vector<std::string> kSignalled = {
    R"(OpenEventW(0x001F0003, 0, "PowerManager/ReloadActivityTimeouts") = 0x108)", "SetEvent(0x108) = 1",
    R"(NKDbgPrintfW("SetEvent(PowerManager/ReloadActivityTimeouts)\r\n"))", "CloseHandle(0x108) = 1"};
const std::string kWarmBoot = R"(SetSystemPowerState("reboot", 0x00800000, 0x00001000) = 0)";

std::string Bytes4(DWORD v) {
    char b[32];
    std::snprintf(b, sizeof b, "[4: %02x %02x %02x %02x]", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return b;
}

std::string Write(const char* name, DWORD v, LONG rc = 0) {
    return std::string("RegSetValueExW(0x104, \"") + name + "\", 0, 4, " + Bytes4(v) + ", 4) = " + std::to_string(rc);
}

std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class PowerTest : public nvtest::LibraryTest {
public:
    BOOL WarmBoot() { return warmBoot_(); }
    BOOL Reboot() { return reboot_(); }
    BOOL Download() { return download_(); }
    static json ReloadEvent() {
        json s = Status();
        for (auto& e : s["events"])
            if (e["name"] == "PowerManager/ReloadActivityTimeouts") return e;
        return json();
    }

protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (HasFatalFailure()) return;
        set_ = Find<decltype(::SetSuspendTimeout)>("SetSuspendTimeout");
        get_ = Find<decltype(::GetSuspendTimeout)>("GetSuspendTimeout");
        warmBoot_ = Find<decltype(::WarmBoot)>("WarmBoot");
        reboot_ = Find<decltype(::RebootSystem)>("RebootSystem");
        download_ = Find<decltype(::AutoDownloadMode)>("AutoDownloadMode");
        ASSERT_TRUE(set_ && get_ && warmBoot_ && reboot_ && download_);
        Mark();
    }

    // Writes a time-out straight through the platform (none: removes it), then starts a new
    // trace mark so that only the call under test is read.
    void Put(const char16_t* name, const std::optional<RegValue>& v) {
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &k), 0);
        if (v)
            ASSERT_EQ(RegSetValueExW(k, name, 0, v->type, v->bytes.data(), static_cast<DWORD>(v->bytes.size())), 0);
        else
            RegDeleteValueW(k, name);
        RegCloseKey(k);
        Mark();
    }
    static std::optional<RegValue> Stored(const char16_t* name) { return nvtest::StoredValue(HKEY_LOCAL_MACHINE, kKey, name); }
    static bool KeyExists() {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &k) != 0) return false;
        RegCloseKey(k);
        return true;
    }

    BOOL (*set_)(const DWORD*, const DWORD*) = nullptr;
    BOOL (*get_)(DWORD*, DWORD*) = nullptr;
    BOOL (*warmBoot_)() = nullptr;
    BOOL (*reboot_)() = nullptr;
    BOOL (*download_)() = nullptr;
};

// ---- SetSuspendTimeout ---------------------------------------------------------------------

struct SetCase {
    const char* label;
    DWORD battery, ac;
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.label; }

class PowerSetTimeout : public PowerTest, public ::testing::WithParamInterface<SetCase> {};

// Battery then AC through the key opened for reading, the power manager told once, then the
// key closed and the root flushed; the power manager holds the new values.
TEST_P(PowerSetTimeout, StoresBatteryThenAcAndSignalsThePowerManagerOnce) {
    const SetCase& c = GetParam();
    const DWORD battery = c.battery, ac = c.ac;
    EXPECT_EQ(set_(&battery, &ac), TRUE);
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(), Lines({{kOpen, Write("BattSuspendTimeout", c.battery), Write("ACSuspendTimeout", c.ac)},
                        kSignalled,
                        {kClose, kFlush}})));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    EXPECT_EQ(Stored(u"BattSuspendTimeout"), Dword(c.battery));
    EXPECT_EQ(Stored(u"ACSuspendTimeout"), Dword(c.ac));
    auto p = Status()["power"];
    EXPECT_EQ(p["batterySuspendTimeout"], c.battery);
    EXPECT_EQ(p["acSuspendTimeout"], c.ac);
    EXPECT_EQ(p["timeoutReloads"], 1);
    EXPECT_EQ(ReloadEvent()["count"], 1);
    EXPECT_EQ(ReloadEvent()["owned"], true);  // the library opened it, never created it
}

INSTANTIATE_TEST_SUITE_P(Values, PowerSetTimeout,
                         ::testing::Values(SetCase{"300_1800", 300, 1800}, SetCase{"60_60", 60, 60},
                                           SetCase{"any_32_bit_value", 0, 0xFFFFFFFF}),
                         [](const auto& info) { return std::string(info.param.label); });

// Without the key nothing is written (the key is not created) and the power manager is not
// told; the caller sees the open's error.
TEST_F(PowerTest, SetSuspendTimeoutWithoutTheKeyWritesNothing) {
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey), 0);
    Mark();
    const DWORD battery = 300, ac = 1800;
    EXPECT_EQ(set_(&battery, &ac), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(),
        {R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", 0, 0x00020019, -) = 2)"}));
    EXPECT_FALSE(KeyExists());
    EXPECT_EQ(ReloadEvent()["count"], 0);
    EXPECT_EQ(Status()["power"]["timeoutReloads"], 0);
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

// The power manager's event missing: the values still go in, the error line is printed, and
// the call succeeds; the library does not create the event.
TEST_F(PowerTest, SetSuspendTimeoutWithoutThePowerManagerEventStillSucceeds) {
    nv::fault_add("event", "PowerManager/ReloadActivityTimeouts", -1, 0);
    Mark();
    const DWORD battery = 120, ac = 900;
    EXPECT_EQ(set_(&battery, &ac), TRUE);
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(), {kOpen, Write("BattSuspendTimeout", 120), Write("ACSuspendTimeout", 900),
                  R"(OpenEventW(0x001F0003, 0, "PowerManager/ReloadActivityTimeouts") = null)",
                  R"(NKDbgPrintfW("Error: Could not open PM reload event\r\n"))", kClose, kFlush}));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    EXPECT_EQ(Stored(u"BattSuspendTimeout"), Dword(120));
    EXPECT_EQ(Stored(u"ACSuspendTimeout"), Dword(900));
    // The power manager was not told: it still holds the unit's first values.
    auto p = Status()["power"];
    EXPECT_EQ(p["batterySuspendTimeout"], 180);
    EXPECT_EQ(p["timeoutReloads"], 0);
}

struct WriteFailCase {
    const char* label;
    const char* value;  // the value whose write fails
    std::vector<std::string> trace;
    DWORD battery, ac;  // stored afterwards
};
void PrintTo(const WriteFailCase& c, std::ostream* os) { *os << c.label; }

class PowerSetWriteFails : public PowerTest, public ::testing::WithParamInterface<WriteFailCase> {};

// A failed write: FALSE, the power manager not told, the key closed and flushed; a battery
// value written before the AC write failed stays.
TEST_P(PowerSetWriteFails, ReturnsFalseWithoutTellingThePowerManager) {
    const WriteFailCase& c = GetParam();
    nv::fault_add("regvalue", std::string(kKeyFault) + "\\" + c.value, -1, ERROR_ACCESS_DENIED);
    Mark();
    const DWORD battery = 300, ac = 1800;
    EXPECT_EQ(set_(&battery, &ac), FALSE);
    EXPECT_TRUE(nvtest::TraceMatches(Calls(), c.trace));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    EXPECT_EQ(Stored(u"BattSuspendTimeout"), Dword(c.battery));
    EXPECT_EQ(Stored(u"ACSuspendTimeout"), Dword(c.ac));
    EXPECT_EQ(ReloadEvent()["count"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PowerSetWriteFails,
    ::testing::Values(WriteFailCase{"battery",
                                    "BattSuspendTimeout",
                                    {kOpen, Write("BattSuspendTimeout", 300, 5), kClose, kFlush},
                                    180,
                                    600},
                      WriteFailCase{"ac",
                                    "ACSuspendTimeout",
                                    {kOpen, Write("BattSuspendTimeout", 300), Write("ACSuspendTimeout", 1800, 5),
                                     kClose, kFlush},
                                    300,
                                    600}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- GetSuspendTimeout ---------------------------------------------------------------------

struct GetCase {
    const char* label;
    std::optional<RegValue> battery, ac;  // none: the value is missing
    DWORD expectBattery, expectAc;
};
void PrintTo(const GetCase& c, std::ostream* os) { *os << c.label; }

class PowerGetTimeout : public PowerTest, public ::testing::WithParamInterface<GetCase> {};

// Battery then AC, each at most four raw bytes of whatever type over a default of 0; the key
// is closed and the root flushed even though nothing was written.
TEST_P(PowerGetTimeout, ReadsBothValuesAsRawBytes) {
    const GetCase& c = GetParam();
    Put(u"BattSuspendTimeout", c.battery);
    Put(u"ACSuspendTimeout", c.ac);
    DWORD battery = kSentinel, ac = kSentinel;
    EXPECT_EQ(get_(&battery, &ac), TRUE);
    EXPECT_EQ(battery, c.expectBattery);
    EXPECT_EQ(ac, c.expectAc);
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(), {kOpen, R"(RegQueryValueExW(0x104, "BattSuspendTimeout", null, null, *, 4) = *)",
                  R"(RegQueryValueExW(0x104, "ACSuspendTimeout", null, null, *, 4) = *)", kClose, kFlush}));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Values, PowerGetTimeout,
    ::testing::Values(
        GetCase{"stored", Dword(300), Dword(1800), 300, 1800},
        GetCase{"both_absent_read_0", std::nullopt, std::nullopt, 0, 0},
        GetCase{"full_32_bits", Dword(0xFFFFFFFF), Dword(0x80000001), 0xFFFFFFFF, 0x80000001},
        // Two bytes fill only the low half of the default 0.
        GetCase{"two_byte_binary_raw", RegValue{REG_BINARY, {0x34, 0x12}}, Dword(60), 0x1234, 60},
        // Four bytes of text are taken as they are.
        GetCase{"four_byte_text_raw", RegValue{REG_SZ, {'A', 0, 'B', 0}}, Dword(60), 0x00420041, 60},
        // Ten bytes do not fit in four: the value reads as the default.
        GetCase{"ten_byte_text_reads_0", Dword(60), RegValue{REG_SZ, {'1', 0, '8', 0, '0', 0, '0', 0, 0, 0}}, 60,
                0},
        GetCase{"empty_binary_reads_0", RegValue{REG_BINARY, {}}, Dword(60), 0, 60}),
    [](const auto& info) { return std::string(info.param.label); });

struct MissingCase {
    const char* label;
    bool byFault;  // refused by a fault, else deleted
};
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.label; }

class PowerGetWithoutKey : public PowerTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(PowerGetWithoutKey, ReturnsFalseAndLeavesTheOutputs) {
    if (GetParam().byFault)
        nv::fault_add("regkey", kKeyFault, -1, ERROR_ACCESS_DENIED);
    else
        ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey), 0);
    Mark();
    DWORD battery = kSentinel, ac = kSentinel;
    EXPECT_EQ(get_(&battery, &ac), FALSE);
    EXPECT_EQ(GetLastError(), GetParam().byFault ? static_cast<DWORD>(ERROR_ACCESS_DENIED)
                                                 : static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(battery, kSentinel);
    EXPECT_EQ(ac, kSentinel);
    // Nothing read, nothing closed or flushed.
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(),
        {R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", 0, 0x00020019, -) = *)"}));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Missing, PowerGetWithoutKey,
                         ::testing::Values(MissingCase{"deleted", false}, MissingCase{"refused", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Restarts ------------------------------------------------------------------------------

struct RestartCase {
    const char* label;
    std::vector<std::pair<const char*, const char*>> faults;  // kind, target
    std::function<BOOL(PowerTest&)> call;
    BOOL result;
    std::vector<std::string> trace;
    int restarts;           // recorded by the unit
    const char* lastCause;  // the start of the cause recorded, when restarted
};
void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.label; }

class PowerRestarts : public PowerTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(PowerRestarts, RestartsAsTheCallRequires) {
    const RestartCase& c = GetParam();
    for (auto& [kind, target] : c.faults) nv::fault_add(kind, target, -1, 0);
    Mark();
    EXPECT_EQ(c.call(*this), c.result);
    EXPECT_TRUE(nvtest::TraceMatches(Calls(), c.trace));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    auto r = Status()["restarts"];
    EXPECT_EQ(r["count"], c.restarts);
    if (c.restarts) {
        EXPECT_EQ(r["lastCause"].get<std::string>().rfind(c.lastCause, 0), 0u) << r["lastCause"];
    }
}

BOOL CallWarmBoot(PowerTest& t) { return t.WarmBoot(); }
BOOL CallReboot(PowerTest& t) { return t.Reboot(); }
BOOL CallDownload(PowerTest& t) { return t.Download(); }

const std::string kDownload = "KernelIoControl(0x01013EB0, [4: 01 00 00 00], 4, null, 0, null)";

INSTANTIATE_TEST_SUITE_P(
    Restarts, PowerRestarts,
    ::testing::Values(
        RestartCase{"warm_boot", {}, CallWarmBoot, TRUE, {kWarmBoot}, 1, "warm boot"},
        RestartCase{"warm_boot_refused",
                    {{"power", "reboot"}},
                    CallWarmBoot,
                    FALSE,
                    {R"(SetSystemPowerState("reboot", 0x00800000, 0x00001000) = 31)"},
                    0,
                    ""},
        // The kernel call's own result, unchanged.
        RestartCase{"reboot_system",
                    {},
                    CallReboot,
                    1,
                    {"KernelIoControl(0x01012A4C, null, 0, null, 0, null) = 1"},
                    1,
                    "OEM restart"},
        RestartCase{"reboot_system_refused",
                    {{"oem", "0x01012A4C"}},
                    CallReboot,
                    0,
                    {"KernelIoControl(0x01012A4C, null, 0, null, 0, null) = 0"},
                    0,
                    ""},
        // The kernel call succeeding ends the call with FALSE: the library restarts nothing
        // (the boot loader's mode is armed by the OEM layer itself).
        RestartCase{"download_mode_armed", {}, CallDownload, FALSE, {kDownload + " = 1"}, 1, "image download mode"},
        // Its failure is followed by a warm boot, whose result is returned.
        RestartCase{"download_mode_call_fails_warm_boots",
                    {{"oem", "0x01013EB0"}},
                    CallDownload,
                    TRUE,
                    {kDownload + " = 0", kWarmBoot},
                    1,
                    "warm boot"},
        RestartCase{"download_mode_and_warm_boot_fail",
                    {{"oem", "0x01013EB0"}, {"power", "reboot"}},
                    CallDownload,
                    FALSE,
                    {kDownload + " = 0", R"(SetSystemPowerState("reboot", 0x00800000, 0x00001000) = 31)"},
                    0,
                    ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
