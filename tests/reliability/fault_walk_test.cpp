// Every fault the terminal offers, walked once against each export that meets it: the export
// gives the result its family names for that failure, the last-error value is the one the
// failing platform call left, every object the call opened is closed again, the unit keeps
// what it held (or exactly the writes the family makes before it stops), and the same call
// works again once the fault is gone.
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "NorvaneInstall.h"
#include "norvane/iphlpapi.h"
#include "norvane/system_info_ex.h"
#include "norvane_exports.h"
#include "unit_fixture.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The last-error value every fault here leaves: none of the usual ones, so a result that
// carries it can only come from the fault.
constexpr DWORD kFaultError = 1117;
constexpr DWORD kSentinel = 0xdeadbeef;
constexpr uint8_t kByteSentinel = 0xCD;
constexpr char16_t kTextSentinel = u'#';

const char16_t* const kBacklight = u"ControlPanel\\BackLight";
const char16_t* const kTimeouts = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";
const char16_t* const kAutoHide = u"Software\\Microsoft\\Shell\\AutoHide";

// The registry keys the exports write, as (root, path): read before and after each call.
struct WatchedKey {
    HKEY root;
    const char16_t* path;
    const char* name;
};
const WatchedKey kWatched[] = {
    {HKEY_CURRENT_USER, kBacklight, "HKCU\\ControlPanel\\BackLight"},
    {HKEY_LOCAL_MACHINE, kTimeouts, "HKLM\\...\\Power\\Timeouts"},
    {HKEY_LOCAL_MACHINE, kAutoHide, "HKLM\\...\\Shell\\AutoHide"},
    {HKEY_LOCAL_MACHINE, u"Ident", "HKLM\\Ident"},
};

// Values of a key: name -> type and bytes.
using Values = std::map<std::string, std::pair<DWORD, std::vector<uint8_t>>>;

Values ReadValues(HKEY root, const char16_t* path) {
    Values out;
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path, 0, 0x20019, &k) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD cName = 256, type = 0, cData = 1024;
        std::vector<uint8_t> data(cData);
        if (RegEnumValueW(k, i, name, &cName, nullptr, &type, data.data(), &cData) != ERROR_SUCCESS) break;
        data.resize(cData);
        out[nv::utf8(name, cName)] = {type, data};
    }
    RegCloseKey(k);
    return out;
}

std::optional<DWORD> Dword(const Values& v, const std::string& name) {
    auto it = v.find(name);
    if (it == v.end() || it->second.second.size() != 4) return std::nullopt;
    DWORD d;
    std::memcpy(&d, it->second.second.data(), 4);
    return d;
}

// What one call works on: the library, the caller's buffers (preset to sentinels so a write
// shows), and the unit as it was before the call.
struct Ctx {
    HMODULE lib = nullptr;
    DWORD d1 = kSentinel, d2 = kSentinel;
    uint8_t bytes[norvane::system_info_ex::kSize];
    char16_t text[300];
    Json status;
    std::vector<Values> registry;
    std::vector<std::string> trace;  // of the call, filled after it
    std::vector<std::string> looked_up;  // the exports the call looked up

    template <class Fn>
    Fn* fn(const char* name) {
        looked_up.push_back(name);
        Fn* f = nvtest::Export<Fn>(lib, name);
        if (!f) throw std::runtime_error(std::string("no export ") + name);
        return f;
    }
    void Reset() {
        d1 = d2 = kSentinel;
        std::memset(bytes, kByteSentinel, sizeof bytes);
        for (auto& c : text) c = kTextSentinel;
        text[299] = 0;
    }
    bool BytesUntouched(size_t n) const {
        for (size_t i = 0; i < n; ++i)
            if (bytes[i] != kByteSentinel) return false;
        return true;
    }
    bool TextUntouched() const {
        for (int i = 0; i < 299; ++i)
            if (text[i] != kTextSentinel) return false;
        return true;
    }
    std::string Text() const { return nv::utf8(reinterpret_cast<const WCHAR*>(text)); }
    Values Now(size_t watched) const { return ReadValues(kWatched[watched].root, kWatched[watched].path); }
    int64_t EventCount(const Json& st, const std::string& name) const {
        for (auto& e : st.at("events"))
            if (e.at("name") == name) return e.at("count").get<int64_t>();
        return 0;
    }
};

// A row's call: the export it goes through, and how it calls it.
struct Call {
    std::string exportName;
    std::function<BOOL(Ctx&)> run;
    BOOL operator()(Ctx& c) const { return run(c); }
};

struct GivenFault {
    std::string kind;
    std::string target = {};
    int64_t count = 1;  // strikes; -1 while the call runs, for a piece the call meets more than once
};

// What the unit holds after the failed call.
enum class After {
    Same,    // exactly what it held before: the status and every watched key
    Checked  // what the row's check says (the writes the family makes before it stops)
};

struct Row {
    std::string label;
    std::vector<GivenFault> faults = {};
    Call call = {};
    std::optional<BOOL> result = std::nullopt;  // exactly; nullopt: only that it is not 0
    std::optional<DWORD> error = std::nullopt;  // the last error after the call, when the failure names one
    After after = After::Same;
    std::function<void(Ctx&)> check = nullptr;    // outputs and what changed
    std::function<void(Ctx&)> arrange = nullptr;  // before the unit is read and the faults are set
    BOOL healthy = TRUE;  // the result without the fault: non-zero (TRUE) or exactly 0 (FALSE)
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.label; }

class FaultWalk : public nvtest::UnitTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        UnitTest::SetUp();
        ctx_.lib = LoadLibraryW(u"norvane.dll");
        ASSERT_NE(ctx_.lib, nullptr);
    }
    void TearDown() override {
        if (ctx_.lib) {
            EXPECT_TRUE(FreeLibrary(ctx_.lib));
        }
        UnitTest::TearDown();
    }
    Ctx ctx_;
};

TEST_P(FaultWalk, ResultAsNamedNothingLeftOpenNothingLost) {
    const Row& row = GetParam();
    if (row.arrange) row.arrange(ctx_);
    ctx_.Reset();
    ctx_.status = Json::parse(nv::unit_status_json());
    ctx_.registry.clear();
    for (size_t i = 0; i < std::size(kWatched); ++i) ctx_.registry.push_back(ctx_.Now(i));
    for (auto& f : row.faults) nv::fault_add(f.kind, f.target, f.count, kFaultError);
    Mark();

    SetLastError(0);
    ctx_.looked_up.clear();
    BOOL result = row.call(ctx_);
    DWORD error = GetLastError();
    ctx_.trace = Calls();
    for (auto& name : ctx_.looked_up) EXPECT_EQ(name, row.call.exportName) << "the row calls another export";

    if (row.result) {
        EXPECT_EQ(result, *row.result);
    } else {
        EXPECT_NE(result, 0);
    }
    if (row.error) {
        EXPECT_EQ(error, *row.error);
    }
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    // The call met the fault: every strike given was taken.
    bool always = false;
    for (auto& f : row.faults) always |= f.count < 0;
    if (!always) {
        EXPECT_TRUE(nv::fault_list().empty()) << "a fault was never met";
    }
    nv::fault_clear();

    if (row.after == After::Same) {
        EXPECT_EQ(Json::parse(nv::unit_status_json()), ctx_.status);
        for (size_t i = 0; i < std::size(kWatched); ++i)
            EXPECT_EQ(ctx_.Now(i), ctx_.registry[i]) << kWatched[i].name << " changed";
    }
    if (row.check) row.check(ctx_);

    // Without the fault the same call works again: nothing was left half done.
    ctx_.Reset();
    BOOL again = row.call(ctx_);
    if (row.healthy) {
        EXPECT_NE(again, 0) << "without the fault";
    } else {
        EXPECT_EQ(again, 0) << "without the fault";
    }
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

// ---- Rows ---------------------------------------------------------------------------------

Call Switch(const char* name, DWORD arg) {
    return {name, [=](Ctx& c) { return c.fn<BOOL(DWORD)>(name)(arg); }};
}
Call Led(DWORD colour, DWORD state) {
    return {"ScanLEDTurnOn", [=](Ctx& c) { return c.fn<BOOL(DWORD, DWORD)>("ScanLEDTurnOn")(colour, state); }};
}
Call GetIpm() {
    return {"GetIPMMode", [](Ctx& c) { return c.fn<BOOL(DWORD*)>("GetIPMMode")(&c.d1); }};
}
Call GetInfoEx() {
    return {"GetSystemInfoEx", [](Ctx& c) { return c.fn<BOOL(void*)>("GetSystemInfoEx")(c.bytes); }};
}
Call SetInfoEx() {
    return {"SetSystemInfoEx", [](Ctx& c) {
                uint8_t rec[norvane::system_info_ex::kSize] = {};
                std::memcpy(rec + norvane::system_info_ex::text_at(8), "FAULT-WALK", 10);  // the serial number
                return c.fn<BOOL(const void*)>("SetSystemInfoEx")(rec);
            }};
}
Call SetBacklight(BYTE ac, BYTE battery) {
    return {"SetBacklightValues", [=](Ctx& c) {
                BYTE v[2] = {ac, battery};
                return c.fn<BOOL(const BYTE*)>("SetBacklightValues")(v);
            }};
}
Call GetBacklight() {
    return {"GetBacklightValues", [](Ctx& c) { return c.fn<BOOL(BYTE*)>("GetBacklightValues")(c.bytes); }};
}
Call SetSuspend(DWORD battery, DWORD ac) {
    return {"SetSuspendTimeout", [=](Ctx& c) {
                return c.fn<BOOL(const DWORD*, const DWORD*)>("SetSuspendTimeout")(&battery, &ac);
            }};
}
Call GetSuspend() {
    return {"GetSuspendTimeout", [](Ctx& c) { return c.fn<BOOL(DWORD*, DWORD*)>("GetSuspendTimeout")(&c.d1, &c.d2); }};
}
Call NoArgs(const char* name) {
    return {name, [=](Ctx& c) { return c.fn<BOOL()>(name)(); }};
}
Call Report(DWORD kind) {
    return {"GetSystemInfo", [=](Ctx& c) { return c.fn<BOOL(DWORD, char16_t*)>("GetSystemInfo")(kind, c.text); }};
}
Call Version() {
    return {"GetNorvaneVer", [](Ctx& c) { return c.fn<BOOL(char16_t*)>("GetNorvaneVer")(c.text); }};
}

// The exports that open the control driver, each with the request it sends first and how its
// output must look after a failure.
struct DriverUse {
    const char* label;
    const char* code;
    Call call;
    std::function<void(Ctx&)> outputs;
};

std::vector<DriverUse> DriverUses() {
    auto ipmUntouched = [](Ctx& c) { EXPECT_EQ(c.d1, kSentinel) << "the caller's mode was written"; };
    auto recordUntouched = [](Ctx& c) { EXPECT_TRUE(c.BytesUntouched(norvane::system_info_ex::kSize)) << "the caller's record was written"; };
    auto noWait = [](Ctx& c) {
        // A failed blink neither waits nor sends its off value.
        for (auto& line : c.trace) EXPECT_EQ(line.find("Sleep"), std::string::npos) << line;
    };
    return {
        {"WLanTurnon", "0xFFFF2000", Switch("WLanTurnon", 1), nullptr},
        {"BTTurnon", "0xFFFF2008", Switch("BTTurnon", 1), nullptr},
        {"VibratorTurnon", "0xFFFF2010", Switch("VibratorTurnon", 1), nullptr},
        {"ScanLEDTurnOn_blink", "0xFFFF2014", Led(1, 2), noWait},
        {"ScannerTurnon", "0xFFFF2018", Switch("ScannerTurnon", 1), nullptr},
        {"EnablePowerButton", "0xFFFF2020", Switch("EnablePowerButton", 0), nullptr},
        {"GetIPMMode", "0xFFFF2054", GetIpm(), ipmUntouched},
        {"SetIPMMode", "0xFFFF2058", Switch("SetIPMMode", 3), nullptr},
        {"GetSystemInfoEx", "0xFFFF20B0", GetInfoEx(), recordUntouched},
        {"SetSystemInfoEx", "0xFFFF20B4", SetInfoEx(), nullptr},
        {"TouchPannelControl_enable", "0xFFFF20D4", Switch("TouchPannelControl", 2), nullptr},
        {"TouchPannelControl_disable", "0xFFFF20D8", Switch("TouchPannelControl", 0), nullptr},
        {"VibratorOn_wDelay", "0xFFFF20E0", Switch("VibratorOn_wDelay", 2), nullptr},
    };
}

// The kernel-information getters, each with its code.
struct OemUse {
    const char* name;
    const char* code;
    enum Shape { Bytes16, Number, Bt, Cpld, Text, Radio, Model } shape;
};

const OemUse kOemUses[] = {
    {"GetDeviceId", "0x01010054", OemUse::Bytes16},
    {"GetUUID", "0x01010034", OemUse::Bytes16},
    {"GetKeyboardType", "0x000B20D0", OemUse::Number},
    {"GetHardwareRevision", "0x010120D4", OemUse::Number},
    {"GetScannerType", "0x010120D8", OemUse::Number},
    {"GetBTData", "0x010120F4", OemUse::Bt},
    {"GetBootLoaderVerMajor", "0x01012260", OemUse::Number},
    {"GetBootLoaderVerMinor", "0x01012264", OemUse::Number},
    {"GetBootLoaderVerSuffix", "0x01012268", OemUse::Text},
    {"GetBootLoaderVerDate", "0x0101226C", OemUse::Text},
    {"GetBootLoaderVerTime", "0x01012270", OemUse::Text},
    {"GetCPLDVer", "0x010123A4", OemUse::Cpld},
    {"GetMFGDate", "0x010123F0", OemUse::Text},
    {"GetMFGModelNum", "0x01012404", OemUse::Number},
    {"GetMFGSerialNum", "0x01012418", OemUse::Text},
    {"GetMFGPartNum", "0x0101241C", OemUse::Text},
    {"GetConfigNum", "0x01012424", OemUse::Text},
    {"GetHardwareState", "0x01012428", OemUse::Number},
    {"GetKernelVerMajor", "0x01012580", OemUse::Number},
    {"GetKernelVerMinor", "0x01012584", OemUse::Number},
    {"GetKernelVerSuffix", "0x01012588", OemUse::Text},
    {"GetKernelVerDate", "0x0101258C", OemUse::Text},
    {"GetKernelVerTime", "0x01012590", OemUse::Text},
    {"GetSbootVerMajor", "0x01012378", OemUse::Number},
    {"GetSbootVerMinor", "0x0101237C", OemUse::Number},
    {"GetSbootVerSuffix", "0x01012380", OemUse::Text},
    {"GetSbootVerDate", "0x01012384", OemUse::Text},
    {"GetSbootVerTime", "0x01012388", OemUse::Text},
    {"QueryRadioType", "0x01012A58", OemUse::Radio},
    {"GetModelName", "0x01010004", OemUse::Model},
};

Call OemCall(const OemUse& u) {
    const char* name = u.name;
    switch (u.shape) {
        case OemUse::Number:
            return {name, [=](Ctx& c) { return c.fn<BOOL(DWORD*)>(name)(&c.d1); }};
        case OemUse::Text:
            return {name, [=](Ctx& c) { return c.fn<BOOL(void*, DWORD)>(name)(c.bytes, 64); }};
        case OemUse::Radio:
            return {name, [=](Ctx& c) { return c.fn<BOOL(DWORD, DWORD*)>(name)(2, &c.d1); }};
        case OemUse::Model:
            return {name, [=](Ctx& c) { return c.fn<BOOL(char16_t*)>(name)(c.text); }};
        default:
            return {name, [=](Ctx& c) { return c.fn<BOOL(void*)>(name)(c.bytes); }};
    }
}

// The cache of the report starts empty on every unit; rows that need the module known first
// run the detection once.
void KnowModule(Ctx& c) { ASSERT_TRUE(Report(4)(c)); }

std::function<void(Ctx&)> TextIs(const std::string& text) {
    return [=](Ctx& c) { EXPECT_EQ(c.Text(), text); };
}
std::function<void(Ctx&)> TextUntouched() {
    return [](Ctx& c) { EXPECT_TRUE(c.TextUntouched()) << "text written: " << c.Text(); };
}
// The report found its value again but could not keep it: the cache value is still absent.
std::function<void(Ctx&)> NotCached(const char* value, const std::string& text) {
    return [=](Ctx& c) {
        EXPECT_EQ(c.Text(), text);
        EXPECT_EQ(c.Now(3).count(value), 0u) << value << " was cached";
    };
}

// The debug line of the trace that holds the given text.
bool Printed(const Ctx& c, const std::string& text) {
    for (auto& line : c.trace)
        if (line.rfind("NKDbgPrintfW(", 0) == 0 && line.find(text) != std::string::npos) return true;
    return false;
}

std::vector<Row> Rows() {
    std::vector<Row> rows;

    // driver: the control driver cannot be opened. Every export that needs it fails at once.
    for (auto& u : DriverUses())
        rows.push_back({.label = "driver_" + std::string(u.label),
                        .faults = {{"driver", "MIS1:"}},
                        .call = u.call,
                        .result = FALSE,
                        .error = kFaultError,
                        .check = u.outputs});
    rows.push_back({.label = "driver_ScanLEDTurnOn_state_not_examined",
                    .faults = {{"driver", "MIS1:"}},
                    .call = Led(3, 5),
                    .result = FALSE,
                    .error = kFaultError});

    // ioctl: the first request of each export fails; the driver is closed, nothing is stored.
    for (auto& u : DriverUses())
        rows.push_back({.label = "ioctl_" + std::string(u.label),
                        .faults = {{"ioctl", u.code}},
                        .call = u.call,
                        .result = FALSE,
                        .error = kFaultError,
                        .check = u.outputs});

    // oem: each kernel-information getter gives the kernel call's failure.
    for (auto& u : kOemUses)
        rows.push_back({.label = "oem_" + std::string(u.name),
                        .faults = {{"oem", u.code}},
                        .call = OemCall(u),
                        .result = FALSE,
                        .error = kFaultError});
    rows.push_back({.label = "oem_RebootSystem",
                    .faults = {{"oem", "0x01012A4C"}},
                    .call = NoArgs("RebootSystem"),
                    .result = FALSE,
                    .error = kFaultError});
    // A refused download request falls back to a warm boot through the power manager.
    rows.push_back({.label = "oem_AutoDownloadMode_warm_boot_instead",
                    .faults = {{"oem", "0x01013EB0"}},
                    .call = NoArgs("AutoDownloadMode"),
                    .result = TRUE,
                    .after = After::Checked,
                    .check =
                        [](Ctx& c) {
                            auto st = Json::parse(nv::unit_status_json());
                            EXPECT_EQ(st["restarts"]["count"], c.status["restarts"]["count"].get<int>() + 1);
                            EXPECT_NE(st["restarts"]["lastCause"].get<std::string>().find("warm boot"),
                                      std::string::npos);
                        },
                    .healthy = FALSE});
    rows.push_back({.label = "oem_GetSystemInfo_serial",
                    .faults = {{"oem", "0x01010054"}},
                    .call = Report(3),
                    .result = FALSE,
                    .error = kFaultError,
                    .check = TextUntouched()});
    rows.push_back({.label = "oem_GetSystemInfo_model",
                    .faults = {{"oem", "0x01010004"}},
                    .call = Report(0),
                    .result = FALSE,
                    .error = kFaultError});

    // regkey: a key that can be neither opened nor created. Registry calls report through
    // their results, so no last-error value is named.
    const std::string backlight = "HKCU\\ControlPanel\\BackLight";
    const std::string timeouts = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";
    const std::string autoHide = "HKLM\\Software\\Microsoft\\Shell\\AutoHide";
    rows.push_back({.label = "regkey_SetBacklightValues",
                    .faults = {{"regkey", backlight}},
                    .call = SetBacklight(1, 2),
                    .result = FALSE});
    rows.push_back({.label = "regkey_GetBacklightValues",
                    .faults = {{"regkey", backlight}},
                    .call = GetBacklight(),
                    .result = FALSE,
                    .check = [](Ctx& c) { EXPECT_TRUE(c.BytesUntouched(2)); }});
    rows.push_back({.label = "regkey_UseBackLightAlways",
                    .faults = {{"regkey", backlight}},
                    .call = Switch("UseBackLightAlways", 1),
                    .result = FALSE});
    rows.push_back({.label = "regkey_SetSuspendTimeout",
                    .faults = {{"regkey", timeouts}},
                    .call = SetSuspend(300, 1800),
                    .result = FALSE});
    rows.push_back({.label = "regkey_GetSuspendTimeout",
                    .faults = {{"regkey", timeouts}},
                    .call = GetSuspend(),
                    .result = FALSE,
                    .check =
                        [](Ctx& c) {
                            EXPECT_EQ(c.d1, kSentinel);
                            EXPECT_EQ(c.d2, kSentinel);
                        }});
    rows.push_back({.label = "regkey_HideTaskBar",
                    .faults = {{"regkey", autoHide}},
                    .call = Switch("HideTaskBar", 1),
                    .result = FALSE});
    rows.push_back({.label = "regkey_GetSystemInfo_module_scan",
                    .faults = {{"regkey", "HKLM\\Drivers\\Active"}},
                    .call = Report(4),
                    .result = FALSE,
                    .check = TextUntouched()});
    rows.push_back({.label = "regkey_GetSystemInfo_driver_version",
                    .faults = {{"regkey", "HKLM\\Comm\\SDIO8686"}},
                    .call = Report(5),
                    .result = TRUE,
                    .check = TextIs("00.00-00 "),
                    .arrange = KnowModule});
    rows.push_back({.label = "regkey_GetSystemInfo_firmware_version",
                    .faults = {{"regkey", "HKLM\\Comm\\SDIO8686"}},
                    .call = Report(6),
                    .result = TRUE,
                    .check = TextIs("00.00.00.00 "),
                    .arrange = KnowModule});
    rows.push_back({.label = "regkey_GetSystemInfo_scanner",
                    .faults = {{"regkey", "HKLM\\Drivers\\BuiltIn\\BSCANNER"}},
                    .call = Report(10),
                    .result = TRUE,
                    .check = TextIs("SE955 ")});
    // The cache key refused: the value is found again, reported, and not kept.
    rows.push_back({.label = "regkey_GetSystemInfo_cache_bluetooth",
                    .faults = {{"regkey", "HKLM\\Ident", -1}},
                    .call = Report(9),
                    .result = TRUE,
                    .check = NotCached("BTMAC", "00.12.34.56.78.9a ")});
    rows.push_back({.label = "regkey_GetSystemInfo_cache_module",
                    .faults = {{"regkey", "HKLM\\Ident", -1}},
                    .call = Report(4),
                    .result = TRUE,
                    .check = NotCached("WiFiModule", "USI ")});

    // regvalue: one value of a key cannot be written.
    const std::string bl = backlight + "\\", to = timeouts + "\\";
    rows.push_back({.label = "regvalue_SetBacklightValues_battery",
                    .faults = {{"regvalue", bl + "Brightness"}},
                    .call = SetBacklight(1, 2),
                    .result = FALSE});
    // The battery brightness is written first and stays; the service is not told.
    rows.push_back({.label = "regvalue_SetBacklightValues_ac",
                    .faults = {{"regvalue", bl + "ACBrightness"}},
                    .call = SetBacklight(1, 2),
                    .result = FALSE,
                    .after = After::Checked,
                    .check =
                        [](Ctx& c) {
                            auto now = c.Now(0);
                            EXPECT_EQ(Dword(now, "Brightness"), 2u);
                            EXPECT_EQ(Dword(now, "ACBrightness"), Dword(c.registry[0], "ACBrightness"));
                            auto st = Json::parse(nv::unit_status_json());
                            EXPECT_EQ(c.EventCount(st, "BackLightChangeEvent"),
                                      c.EventCount(c.status, "BackLightChangeEvent"));
                            EXPECT_EQ(st["backlight"], c.status["backlight"]);
                        }});
    // The time-out writes of the always-on mode are not checked: the others are made and the
    // service is told all the same.
    rows.push_back({.label = "regvalue_UseBackLightAlways",
                    .faults = {{"regvalue", bl + "BatteryTimeout"}},
                    .call = Switch("UseBackLightAlways", 1),
                    .result = TRUE,
                    .after = After::Checked,
                    .check =
                        [](Ctx& c) {
                            auto now = c.Now(0);
                            EXPECT_EQ(Dword(now, "BatteryTimeout"), Dword(c.registry[0], "BatteryTimeout"));
                            EXPECT_EQ(Dword(now, "BatteryTimeoutUnchecked"), Dword(c.registry[0], "BatteryTimeout"));
                            EXPECT_EQ(Dword(now, "ACTimeout"), 0u);
                            auto st = Json::parse(nv::unit_status_json());
                            EXPECT_EQ(c.EventCount(st, "BackLightChangeEvent"),
                                      c.EventCount(c.status, "BackLightChangeEvent") + 1);
                        }});
    rows.push_back({.label = "regvalue_SetSuspendTimeout_battery",
                    .faults = {{"regvalue", to + "BattSuspendTimeout"}},
                    .call = SetSuspend(300, 1800),
                    .result = FALSE});
    // The battery time-out stays written; the power manager is not told.
    rows.push_back({.label = "regvalue_SetSuspendTimeout_ac",
                    .faults = {{"regvalue", to + "ACSuspendTimeout"}},
                    .call = SetSuspend(300, 1800),
                    .result = FALSE,
                    .after = After::Checked,
                    .check =
                        [](Ctx& c) {
                            auto now = c.Now(1);
                            EXPECT_EQ(Dword(now, "BattSuspendTimeout"), 300u);
                            EXPECT_EQ(Dword(now, "ACSuspendTimeout"), Dword(c.registry[1], "ACSuspendTimeout"));
                            auto st = Json::parse(nv::unit_status_json());
                            EXPECT_EQ(c.EventCount(st, "PowerManager/ReloadActivityTimeouts"),
                                      c.EventCount(c.status, "PowerManager/ReloadActivityTimeouts"));
                        }});
    // The default value of the auto-hide key: the write is not checked, the task bar is told.
    rows.push_back({.label = "regvalue_HideTaskBar",
                    .faults = {{"regvalue", autoHide}},
                    .call = Switch("HideTaskBar", 1),
                    .result = TRUE,
                    .after = After::Checked,
                    .check =
                        [](Ctx& c) {
                            EXPECT_EQ(c.Now(2), c.registry[2]);
                            auto st = Json::parse(nv::unit_status_json());
                            EXPECT_EQ(st["taskBar"]["messages"], c.status["taskBar"]["messages"].get<int>() + 1);
                            EXPECT_EQ(st["taskBar"]["autoHide"], c.status["taskBar"]["autoHide"]);
                        }});
    rows.push_back({.label = "regvalue_GetSystemInfo_cache_bluetooth",
                    .faults = {{"regvalue", "HKLM\\Ident\\BTMAC"}},
                    .call = Report(9),
                    .result = TRUE,
                    .check = NotCached("BTMAC", "00.12.34.56.78.9a ")});
    rows.push_back({.label = "regvalue_GetSystemInfo_cache_module",
                    .faults = {{"regvalue", "HKLM\\Ident\\WiFiModule"}},
                    .call = Report(4),
                    .result = TRUE,
                    .check = NotCached("WiFiModule", "USI ")});
    rows.push_back({.label = "regvalue_GetSystemInfo_cache_mac",
                    .faults = {{"regvalue", "HKLM\\Ident\\WiFiMAC"}},
                    .call = Report(7),
                    .result = TRUE,
                    .check = NotCached("WiFiMAC", "00.1a.2b.3c.4d.5e "),
                    .arrange = KnowModule});

    // module: a platform library, or the library itself, cannot be loaded.
    rows.push_back({.label = "module_GetSystemInfo_mac",
                    .faults = {{"module", "iphlpapi.dll"}},
                    .call = Report(7),
                    .result = FALSE,
                    .check = TextIs("00.00.00.00.00.00 ")});
    rows.push_back({.label = "module_GetSystemInfo_bluetooth_mac",
                    .faults = {{"module", "btdrt.dll"}},
                    .call = Report(9),
                    .result = FALSE,
                    .check = TextIs("00.00.00.00.00.00")});
    rows.push_back({.label = "module_GetSystemInfo_bluetooth_module",
                    .faults = {{"module", "btdrt.dll"}},
                    .call = Report(8),
                    .result = FALSE,
                    .check = TextUntouched()});
    rows.push_back({.label = "module_norvane_dll",
                    .faults = {{"module", "norvane.dll"}},
                    // The library's own load: no export of it.
                    .call = {"",
                             [](Ctx&) {
                                 HMODULE m = LoadLibraryW(u"norvane.dll");
                                 DWORD err = GetLastError();
                                 if (m) FreeLibrary(m);
                                 SetLastError(err);
                                 return m ? TRUE : FALSE;
                             }},
                    .result = FALSE,
                    .error = kFaultError});

    // export: an entry a caller looks up is missing.
    rows.push_back({.label = "export_GetSystemInfo_mac",
                    .faults = {{"export", "iphlpapi.dll!GetAdaptersInfo"}},
                    .call = Report(7),
                    .result = FALSE,
                    .check = TextIs("00.00.00.00.00.00 ")});
    rows.push_back({.label = "export_GetSystemInfo_bluetooth_mac",
                    .faults = {{"export", "btdrt.dll!BthReadLocalAddr"}},
                    .call = Report(9),
                    .result = FALSE,
                    .check = TextIs("00.00.00.00.00.00")});
    rows.push_back({.label = "export_norvane_dll",
                    .faults = {{"export", "norvane.dll!GetIPMMode"}},
                    .call = {"GetIPMMode", [](Ctx& c) { return GetProcAddressW(c.lib, u"GetIPMMode") ? TRUE : FALSE; }},
                    .result = FALSE,
                    .error = kFaultError});

    // event: a named event cannot be created or opened.
    rows.push_back({.label = "event_SetBacklightValues",
                    .faults = {{"event", "BackLightChangeEvent"}},
                    .call = SetBacklight(1, 2),
                    .result = FALSE,
                    .error = kFaultError,
                    .after = After::Checked,
                    .check =
                        [](Ctx& c) {
                            // The writes made before the event stay.
                            auto now = c.Now(0);
                            EXPECT_EQ(Dword(now, "ACBrightness"), 1u);
                            EXPECT_EQ(Dword(now, "Brightness"), 2u);
                        }});
    rows.push_back({.label = "event_UseBackLightAlways",
                    .faults = {{"event", "BackLightChangeEvent"}},
                    .call = Switch("UseBackLightAlways", 1),
                    .result = FALSE,
                    .error = kFaultError,
                    .after = After::Checked,
                    .check =
                        [](Ctx& c) {
                            auto now = c.Now(0);
                            EXPECT_EQ(Dword(now, "BatteryTimeout"), 0u);
                            EXPECT_EQ(Dword(now, "BatteryTimeoutUnchecked"), Dword(c.registry[0], "BatteryTimeout"));
                            EXPECT_EQ(Dword(now, "ACTimeout"), 0u);
                        }});
    rows.push_back({.label = "event_BacklightTurnOn",
                    .faults = {{"event", "BackLightTurnOnEvent"}},
                    .call = Switch("BacklightTurnOn", 1),
                    .result = FALSE,
                    .error = kFaultError});
    rows.push_back({.label = "event_BacklightTurnOff",
                    .faults = {{"event", "BackLightTurnOffEvent"}},
                    .call = Switch("BacklightTurnOn", 0),
                    .result = FALSE,
                    .error = kFaultError});
    // The power manager's event missing: the time-outs are stored and the call succeeds.
    rows.push_back({.label = "event_SetSuspendTimeout",
                    .faults = {{"event", "PowerManager/ReloadActivityTimeouts"}},
                    .call = SetSuspend(300, 1800),
                    .result = TRUE,
                    .after = After::Checked,
                    .check =
                        [](Ctx& c) {
                            auto now = c.Now(1);
                            EXPECT_EQ(Dword(now, "BattSuspendTimeout"), 300u);
                            EXPECT_EQ(Dword(now, "ACSuspendTimeout"), 1800u);
                            EXPECT_TRUE(Printed(c, "Error: Could not open PM reload event"));
                            auto st = Json::parse(nv::unit_status_json());
                            EXPECT_EQ(c.EventCount(st, "PowerManager/ReloadActivityTimeouts"),
                                      c.EventCount(c.status, "PowerManager/ReloadActivityTimeouts"));
                        }});

    // power: the power manager refuses the restart.
    rows.push_back({.label = "power_WarmBoot",
                    .faults = {{"power", "reboot"}},
                    .call = NoArgs("WarmBoot"),
                    .result = FALSE,
                    .error = kFaultError});
    rows.push_back({.label = "power_AutoDownloadMode",
                    .faults = {{"oem", "0x01013EB0"}, {"power", "reboot"}},
                    .call = NoArgs("AutoDownloadMode"),
                    .result = FALSE,
                    .error = kFaultError,
                    .healthy = FALSE});

    // window: no task bar. The setting is stored and the notice goes to no window.
    rows.push_back({.label = "window_HideTaskBar",
                    .faults = {{"window", "HHTaskBar"}},
                    .call = Switch("HideTaskBar", 1),
                    .result = TRUE,
                    .after = After::Checked,
                    .check =
                        [](Ctx& c) {
                            EXPECT_EQ(Dword(c.Now(2), ""), 1u);
                            auto st = Json::parse(nv::unit_status_json());
                            EXPECT_EQ(st["taskBar"], c.status["taskBar"]);
                        }});

    // display: the display driver refuses the orientation.
    rows.push_back({.label = "display_DisplayRotate",
                    .faults = {{"display", "1"}},
                    .call = Switch("DisplayRotate", 1),
                    .result = FALSE,
                    .error = kFaultError});

    // adapters: the adapter list answers "too small", or fails.
    rows.push_back({.label = "adapters_overflow_once_buffer_replaced",
                    .faults = {{"adapters", "overflow", 1}},
                    .call = Report(7),
                    .result = TRUE,
                    .after = After::Checked,
                    .check =
                        [](Ctx& c) {
                            EXPECT_EQ(c.Text(), "00.1a.2b.3c.4d.5e ");
                            int queries = 0, blocks = 0;
                            for (auto& line : c.trace) {
                                queries += line.rfind("GetAdaptersInfo(", 0) == 0;
                                blocks += line.rfind("LocalAlloc(", 0) == 0;
                            }
                            EXPECT_EQ(queries, 2);
                            EXPECT_EQ(blocks, 2);
                        },
                    .arrange = KnowModule});
    rows.push_back({.label = "adapters_overflow_twice",
                    .faults = {{"adapters", "overflow", 2}},
                    .call = Report(7),
                    .result = FALSE,
                    .check = TextIs("00.00.00.00.00.00 "),
                    .arrange = KnowModule});
    // The list fails whenever it is asked with room enough. At 32 bits (4-byte pointers and
    // time_t, as on the unit) one adapter fits the report's first 640-byte buffer, so the first
    // query, whose answer does not count, meets the fault too: two strikes there, one here.
    constexpr int64_t kAdapterFailStrikes = sizeof(IP_ADAPTER_INFO) <= 640 ? 2 : 1;
    rows.push_back({.label = "adapters_fail",
                    .faults = {{"adapters", "fail", kAdapterFailStrikes}},
                    .call = Report(7),
                    .result = FALSE,
                    .check = TextIs("00.00.00.00.00.00 "),
                    .arrange = KnowModule});

    // bluetooth: the Bluetooth address cannot be read.
    rows.push_back({.label = "bluetooth_GetSystemInfo_mac",
                    .faults = {{"bluetooth", "address"}},
                    .call = Report(9),
                    .result = FALSE,
                    .check = TextIs("00.00.00.00.00.00")});
    rows.push_back({.label = "bluetooth_GetSystemInfo_module",
                    .faults = {{"bluetooth", "address"}},
                    .call = Report(8),
                    .result = FALSE,
                    .check = TextUntouched()});

    // file: the installer hook cannot move the library aside; the installation goes on and
    // the library stays where it is.
    rows.push_back({.label = "file_Install_Init",
                    .faults = {{"file", "windows\\norvane.dll"}},
                    // The installer hook's entry: no export of the library.
                    .call = {"",
                             [](Ctx&) {
                                 HMODULE hook = LoadLibraryW(u"NorvaneInstall.dll");
                                 if (!hook) return BOOL(-1);
                                 auto init = nvtest::Export<InstallInitFn>(hook, "Install_Init");
                                 BOOL r = init ? init(nullptr, TRUE, FALSE, u"\\windows") : -1;
                                 FreeLibrary(hook);
                                 return r;
                             }},
                    .result = codeINSTALL_INIT_CONTINUE,
                    .after = After::Checked,
                    .check =
                        [](Ctx& c) {
                            std::set<std::string> names;
                            for (auto& n : nv::unit_files(u"windows")) names.insert(nv::utf8(n));
                            EXPECT_TRUE(names.count("norvane.dll"));
                            EXPECT_FALSE(names.count("norvane.dl_"));
                            EXPECT_TRUE(Printed(c, "MoveFile(" + std::to_string(kFaultError) + " : )"));
                        },
                    .arrange =
                        [](Ctx&) {
                            nv::unit_copy_in(std::string(NORVANE_BIN_DIR) + "/norvane.dll",
                                             u"windows\\norvane.dll");
                        },
                    .healthy = FALSE});

    // version: the library's version information cannot be sized.
    rows.push_back({.label = "version_GetNorvaneVer",
                    .faults = {{"version", "Norvane.dll"}},
                    .call = Version(),
                    .result = FALSE,
                    .error = kFaultError,
                    .check = TextUntouched()});

    // alloc: a block cannot be had: the version block (of the size the version information
    // asks for) and the report's adapter list.
    rows.push_back({.label = "alloc_GetNorvaneVer",
                    .call = Version(),
                    .result = FALSE,
                    .error = kFaultError,
                    .check = TextUntouched(),
                    .arrange =
                        [](Ctx&) {
                            DWORD handle = 0;
                            DWORD size = GetFileVersionInfoSizeW(u"Norvane.dll", &handle);
                            ASSERT_GT(size, 0u);
                            nv::fault_add("alloc", std::to_string(size), 1, kFaultError);
                        }});
    rows.push_back({.label = "alloc_GetSystemInfo_mac",
                    .faults = {{"alloc", "640"}},
                    .call = Report(7),
                    .result = FALSE,
                    .check = TextIs("00.00.00.00.00.00 ")});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FaultWalk, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return i.param.label; });

// ---- Every export is walked --------------------------------------------------------------------

// The exports the rows above go through. Held to the export table when this file compiles: an
// export added to the table without rows here, or a name here that the table lacks, stops the
// build; the test after it holds the rows to this list.
constexpr std::string_view kWalkedExports[] = {
    "WLanTurnon", "BTTurnon", "ScannerTurnon", "VibratorTurnon", "VibratorOn_wDelay", "EnablePowerButton",
    "TouchPannelControl", "SetIPMMode", "GetIPMMode", "ScanLEDTurnOn",
    "SetBacklightValues", "GetBacklightValues", "BacklightTurnOn", "UseBackLightAlways",
    "SetSuspendTimeout", "GetSuspendTimeout", "WarmBoot", "RebootSystem", "AutoDownloadMode",
    "HideTaskBar", "DisplayRotate",
    "GetSystemInfoEx", "SetSystemInfoEx",
    "GetDeviceId", "GetUUID", "GetKeyboardType", "GetHardwareRevision", "GetScannerType", "GetBTData",
    "GetBootLoaderVerMajor", "GetBootLoaderVerMinor", "GetBootLoaderVerSuffix", "GetBootLoaderVerDate",
    "GetBootLoaderVerTime", "GetCPLDVer", "GetMFGDate", "GetMFGModelNum", "GetMFGSerialNum", "GetMFGPartNum",
    "GetConfigNum", "GetHardwareState", "GetKernelVerMajor", "GetKernelVerMinor", "GetKernelVerSuffix",
    "GetKernelVerDate", "GetKernelVerTime", "GetSbootVerMajor", "GetSbootVerMinor", "GetSbootVerSuffix",
    "GetSbootVerDate", "GetSbootVerTime", "QueryRadioType", "GetModelName", "GetNorvaneVer",
    "GetSystemInfo",
};

#define NV_TABLE_NAME(family, name, result, params) std::string_view(#name),
constexpr std::string_view kTableExports[] = {NORVANE_EXPORT_TABLE(NV_TABLE_NAME)};
#undef NV_TABLE_NAME

constexpr bool Listed(std::string_view name, const auto& list) {
    for (std::string_view n : list)
        if (n == name) return true;
    return false;
}
constexpr bool EveryWalkedExportIsInTheTable() {
    for (std::string_view n : kWalkedExports)
        if (!Listed(n, kTableExports)) return false;
    return true;
}

#define NV_CHECK_WALKED(family, name, result, params) \
    static_assert(Listed(#name, kWalkedExports), #name ": an export of the table has no rows in the fault walk");
NORVANE_EXPORT_TABLE(NV_CHECK_WALKED)
#undef NV_CHECK_WALKED
static_assert(EveryWalkedExportIsInTheTable(), "the fault walk lists a name the export table lacks");

TEST(FaultWalkExports, RowsGoThroughExactlyTheListedExports) {
    std::set<std::string> called;
    for (auto& r : Rows())
        if (!r.call.exportName.empty()) called.insert(r.call.exportName);
    std::set<std::string> listed(std::begin(kWalkedExports), std::end(kWalkedExports));
    EXPECT_EQ(called, listed);
}

// The walk above reaches every kind the terminal offers; a kind added later shows up here
// until it is walked too.
TEST(FaultKinds, EveryKindIsWalked) {
    std::set<std::string> walked;
    for (auto& r : Rows())
        for (auto& f : r.faults) walked.insert(f.kind);
    for (auto& k : nv::fault_kinds()) EXPECT_TRUE(walked.count(k)) << "fault kind " << k << " is not walked";
}

}  // namespace
