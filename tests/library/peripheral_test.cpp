// Peripheral power and mode control, called as applications call it: norvane.dll loaded through
// the platform loader, each export looked up by name. Every call is checked by its trace (the
// driver opened, the requests with their bytes, the driver closed) and by the handle table
// being empty afterwards, on every path.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "unit_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
// Well under one 800 ms wait of a blink, well over what a call without waits takes.
constexpr auto kNoWait = std::chrono::milliseconds(700);

struct Lib {
    BOOL (*WLanTurnon)(DWORD) = nullptr;
    BOOL (*BTTurnon)(DWORD) = nullptr;
    BOOL (*ScannerTurnon)(DWORD) = nullptr;
    BOOL (*VibratorTurnon)(DWORD) = nullptr;
    BOOL (*VibratorOn_wDelay)(DWORD) = nullptr;
    BOOL (*EnablePowerButton)(DWORD) = nullptr;
    BOOL (*TouchPannelControl)(DWORD) = nullptr;
    BOOL (*SetIPMMode)(DWORD) = nullptr;
    BOOL (*GetIPMMode)(DWORD*) = nullptr;
    BOOL (*ScanLEDTurnOn)(DWORD, DWORD) = nullptr;
};

// The module takes the first handle (0x100), so the driver opened by a call gets 0x104.
const std::string kOpen = R"(CreateFileW("MIS1:", 0xC0000000, 3, null, 3, 0, null) = 0x104)";
const std::string kOpenFails =
    R"(CreateFileW("MIS1:", 0xC0000000, 3, null, 3, 0, null) = INVALID_HANDLE_VALUE)";
const std::string kClose = "CloseHandle(0x104) = 1";

std::string Bytes4(DWORD v) {
    char b[32];
    std::snprintf(b, sizeof b, "[4: %02x %02x %02x %02x]", v & 0xFF, (v >> 8) & 0xFF,
                  (v >> 16) & 0xFF, v >> 24);
    return b;
}

// A request whose input is one DWORD and which has no output.
std::string SendDword(const char* code, DWORD v, bool ok = true) {
    return std::string("DeviceIoControl(0x104, ") + code + ", " + Bytes4(v) +
           ", 4, null, 0, null, null) = " + (ok ? "1" : "0");
}

constexpr DWORD kSentinel = 0xdeadbeef;

class PeripheralTest : public nvtest::UnitTest {
protected:
    void SetUp() override {
        UnitTest::SetUp();
        module_ = LoadLibraryW(u"norvane.dll");
        ASSERT_NE(module_, nullptr) << "norvane.dll not found, error " << GetLastError();
        Look(lib_.WLanTurnon, "WLanTurnon");
        Look(lib_.BTTurnon, "BTTurnon");
        Look(lib_.ScannerTurnon, "ScannerTurnon");
        Look(lib_.VibratorTurnon, "VibratorTurnon");
        Look(lib_.VibratorOn_wDelay, "VibratorOn_wDelay");
        Look(lib_.EnablePowerButton, "EnablePowerButton");
        Look(lib_.TouchPannelControl, "TouchPannelControl");
        Look(lib_.SetIPMMode, "SetIPMMode");
        Look(lib_.GetIPMMode, "GetIPMMode");
        Look(lib_.ScanLEDTurnOn, "ScanLEDTurnOn");
        Mark();
    }
    void TearDown() override {
        if (module_) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
        UnitTest::TearDown();
    }
    template <class Fn>
    void Look(Fn*& slot, const char* name) {
        slot = nvtest::Export<Fn>(module_, name);
        ASSERT_NE(slot, nullptr) << name;
    }
    nlohmann::json Status() { return nlohmann::json::parse(nv::unit_status_json()); }

    HMODULE module_ = nullptr;
    Lib lib_;
};

// One export call: its result, and the exact trace it leaves.
struct CallCase {
    const char* label;
    std::function<BOOL(const Lib&)> call;
    BOOL result;
    std::vector<std::string> trace;
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.label; }

class PeripheralCalls : public PeripheralTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(PeripheralCalls, SendsItsRequestsAndClosesTheDriver) {
    const CallCase& c = GetParam();
    auto start = Clock::now();
    EXPECT_EQ(c.call(lib_), c.result);
    auto elapsed = Clock::now() - start;
    EXPECT_TRUE(nvtest::TraceMatches(Calls(), c.trace));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    // Only a blink waits; none of these is one.
    EXPECT_LT(elapsed, kNoWait);
}

CallCase Dword(const char* label, BOOL (*Lib::*fn)(DWORD), DWORD arg, const char* code,
               BOOL driverAccepts = TRUE) {
    return {label, [fn, arg](const Lib& l) { return (l.*fn)(arg); }, driverAccepts,
            {kOpen, SendDword(code, arg, driverAccepts), kClose}};
}

CallCase Led(const char* label, DWORD colour, DWORD state, BOOL result,
             std::vector<DWORD> values) {
    std::vector<std::string> trace{kOpen};
    for (DWORD v : values) trace.push_back(SendDword("0xFFFF2014", v));
    trace.push_back(kClose);
    return {label, [colour, state](const Lib& l) { return l.ScanLEDTurnOn(colour, state); },
            result, trace};
}

INSTANTIATE_TEST_SUITE_P(
    MainPaths, PeripheralCalls,
    ::testing::Values(
        Dword("WLanTurnon_on", &Lib::WLanTurnon, 1, "0xFFFF2000"),
        Dword("WLanTurnon_off", &Lib::WLanTurnon, 0, "0xFFFF2000"),
        // Arguments go to the driver unchanged; the result is the driver's.
        Dword("WLanTurnon_5_passed_unchanged", &Lib::WLanTurnon, 5, "0xFFFF2000"),
        Dword("BTTurnon_on", &Lib::BTTurnon, 1, "0xFFFF2008"),
        Dword("ScannerTurnon_on", &Lib::ScannerTurnon, 1, "0xFFFF2018"),
        Dword("VibratorTurnon_on", &Lib::VibratorTurnon, 1, "0xFFFF2010"),
        Dword("EnablePowerButton_disable", &Lib::EnablePowerButton, 0, "0xFFFF2020"),
        Dword("SetIPMMode_624MHZ", &Lib::SetIPMMode, 3, "0xFFFF2058"),
        // The driver knows modes 0 to 3; the library neither checks nor hides its refusal.
        Dword("SetIPMMode_driver_refuses_7", &Lib::SetIPMMode, 7, "0xFFFF2058", FALSE),
        CallCase{"VibratorOn_wDelay_2",
                 [](const Lib& l) { return l.VibratorOn_wDelay(2); },
                 TRUE,
                 {kOpen,
                  "DeviceIoControl(0x104, 0xFFFF20E0, [4: 02 00 00 00], 4, [4: *], 4, null, null) = 1",
                  kClose}},
        CallCase{"TouchPannelControl_2_enables",
                 [](const Lib& l) { return l.TouchPannelControl(2); },
                 TRUE,
                 {kOpen, "DeviceIoControl(0x104, 0xFFFF20D4, null, 0, null, 0, null, null) = 1",
                  kClose}},
        CallCase{"TouchPannelControl_0_disables",
                 [](const Lib& l) { return l.TouchPannelControl(0); },
                 TRUE,
                 {kOpen, "DeviceIoControl(0x104, 0xFFFF20D8, null, 0, null, 0, null, null) = 1",
                  kClose}},
        CallCase{"GetIPMMode",
                 [](const Lib& l) {
                     DWORD mode = kSentinel;
                     return l.GetIPMMode(&mode);
                 },
                 TRUE,
                 {kOpen,
                  "DeviceIoControl(0x104, 0xFFFF2054, null, 0, [4: 02 00 00 00], 4, null, null) = 1",
                  kClose}},
        Led("LED_red_off", 0, 0, TRUE, {10}), Led("LED_red_on", 0, 1, TRUE, {11}),
        Led("LED_blue_off", 1, 0, TRUE, {8}), Led("LED_blue_on", 1, 1, TRUE, {9}),
        Led("LED_green_off", 2, 0, TRUE, {12}), Led("LED_green_on", 2, 1, TRUE, {13}),
        // An unknown colour with a known state: refused, nothing sent, the driver closed.
        Led("LED_colour3_on_refused", 3, 1, FALSE, {}),
        Led("LED_colour3_blink_refused", 3, 2, FALSE, {}),
        // An unknown state: nothing to do, and the colour is not looked at.
        Led("LED_colour3_state5_nothing_sent", 3, 5, TRUE, {}),
        Led("LED_red_state3_nothing_sent", 0, 3, TRUE, {}),
        Led("LED_any_colour_state_max", 0xFFFFFFFF, 0xFFFFFFFF, TRUE, {})),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PeripheralTest, GetIPMModeReturnsTheDriversMode) {
    DWORD mode = kSentinel;
    ASSERT_TRUE(lib_.GetIPMMode(&mode));
    EXPECT_EQ(mode, 2u);  // the default profile's mode
    ASSERT_TRUE(lib_.SetIPMMode(1));
    mode = kSentinel;
    ASSERT_TRUE(lib_.GetIPMMode(&mode));
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(Status()["driver"]["ipmMode"], 1);
}

TEST_F(PeripheralTest, SwitchesReachTheDriver) {
    ASSERT_TRUE(lib_.WLanTurnon(1));
    ASSERT_TRUE(lib_.TouchPannelControl(0));
    ASSERT_TRUE(lib_.ScanLEDTurnOn(2, 1));
    auto d = Status()["driver"];
    EXPECT_EQ(d["wlanPower"], true);
    EXPECT_EQ(d["touchPanel"], false);
    EXPECT_EQ(d["led"]["green"], true);
    EXPECT_EQ(d["led"]["lastValue"], 13);
}

// The one real blink: on, 800 ms, off, 800 ms, with the driver open throughout.
TEST_F(PeripheralTest, BlinkSendsOnWaitsSendsOffWaits) {
    auto start = Clock::now();
    EXPECT_TRUE(lib_.ScanLEDTurnOn(0, 2));
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(1600));
    EXPECT_TRUE(nvtest::TraceMatches(Calls(), {kOpen, SendDword("0xFFFF2014", 11), "Sleep(800)",
                                               SendDword("0xFFFF2014", 10), "Sleep(800)",
                                               kClose}));
    auto r = Records();
    ASSERT_EQ(r.size(), 6u);
    // Each request is recorded when it returns: off comes a wait after on, the close a wait
    // after off.
    EXPECT_GE(r[3].time - r[1].time, 0.79);
    EXPECT_GE(r[5].time - r[3].time, 0.79);
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

// A request that fails: FALSE after closing the driver, later requests not sent, the output
// untouched, and the failing request's error left for the caller.
struct FailCase {
    const char* label;
    const char* code;  // the request code made to fail
    std::function<BOOL(const Lib&, DWORD*)> call;
    std::vector<std::string> trace;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.label; }

class PeripheralRequestFails : public PeripheralTest,
                               public ::testing::WithParamInterface<FailCase> {};

constexpr DWORD kFaultError = ERROR_NOT_READY;

TEST_P(PeripheralRequestFails, ReturnsFalseAfterClosing) {
    const FailCase& c = GetParam();
    nv::fault_add("ioctl", c.code, 1, kFaultError);
    Mark();
    DWORD out = kSentinel;
    auto start = Clock::now();
    EXPECT_EQ(c.call(lib_, &out), FALSE);
    auto elapsed = Clock::now() - start;
    EXPECT_EQ(GetLastError(), kFaultError);
    EXPECT_EQ(out, kSentinel);
    EXPECT_TRUE(nvtest::TraceMatches(Calls(), c.trace));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    EXPECT_LT(elapsed, kNoWait);
}

FailCase DwordFails(const char* label, BOOL (*Lib::*fn)(DWORD), DWORD arg, const char* code) {
    return {label, code, [fn, arg](const Lib& l, DWORD*) { return (l.*fn)(arg); },
            {kOpen, SendDword(code, arg, false), kClose}};
}

INSTANTIATE_TEST_SUITE_P(
    FaultOnce, PeripheralRequestFails,
    ::testing::Values(
        DwordFails("WLanTurnon", &Lib::WLanTurnon, 1, "0xFFFF2000"),
        DwordFails("BTTurnon", &Lib::BTTurnon, 1, "0xFFFF2008"),
        DwordFails("ScannerTurnon", &Lib::ScannerTurnon, 1, "0xFFFF2018"),
        DwordFails("VibratorTurnon", &Lib::VibratorTurnon, 0, "0xFFFF2010"),
        DwordFails("EnablePowerButton", &Lib::EnablePowerButton, 1, "0xFFFF2020"),
        DwordFails("SetIPMMode", &Lib::SetIPMMode, 0, "0xFFFF2058"),
        FailCase{"VibratorOn_wDelay",
                 "0xFFFF20E0",
                 [](const Lib& l, DWORD*) { return l.VibratorOn_wDelay(3); },
                 {kOpen,
                  "DeviceIoControl(0x104, 0xFFFF20E0, [4: 03 00 00 00], 4, 0x*, 4, null, null) = 0",
                  kClose}},
        FailCase{"TouchPannelControl",
                 "0xFFFF20D4",
                 [](const Lib& l, DWORD*) { return l.TouchPannelControl(1); },
                 {kOpen, "DeviceIoControl(0x104, 0xFFFF20D4, null, 0, null, 0, null, null) = 0",
                  kClose}},
        // The caller's DWORD keeps its 0xdeadbeef.
        FailCase{"GetIPMMode",
                 "0xFFFF2054",
                 [](const Lib& l, DWORD* out) { return l.GetIPMMode(out); },
                 {kOpen, "DeviceIoControl(0x104, 0xFFFF2054, null, 0, 0x*, 4, null, null) = 0",
                  kClose}},
        FailCase{"LED_on",
                 "0xFFFF2014",
                 [](const Lib& l, DWORD*) { return l.ScanLEDTurnOn(2, 1); },
                 {kOpen, SendDword("0xFFFF2014", 13, false), kClose}},
        // A blink whose on-request fails: no wait, and the off value is never sent.
        FailCase{"LED_blink_first_request",
                 "0xFFFF2014",
                 [](const Lib& l, DWORD*) { return l.ScanLEDTurnOn(1, 2); },
                 {kOpen, SendDword("0xFFFF2014", 9, false), kClose}}),
    [](const auto& info) { return std::string(info.param.label); });

// With the driver absent every export fails at once: nothing sent, nothing to close, no wait,
// and the LED's arguments are not even looked at.
TEST_F(PeripheralTest, DriverAbsentEveryExportFailsAtOnce) {
    nv::fault_add("driver", "MIS1:", -1, 0);
    struct Row {
        const char* label;
        std::function<BOOL(DWORD*)> call;
    };
    const Row rows[] = {
        {"WLanTurnon", [&](DWORD*) { return lib_.WLanTurnon(1); }},
        {"BTTurnon", [&](DWORD*) { return lib_.BTTurnon(1); }},
        {"ScannerTurnon", [&](DWORD*) { return lib_.ScannerTurnon(1); }},
        {"VibratorTurnon", [&](DWORD*) { return lib_.VibratorTurnon(1); }},
        {"VibratorOn_wDelay", [&](DWORD*) { return lib_.VibratorOn_wDelay(1); }},
        {"EnablePowerButton", [&](DWORD*) { return lib_.EnablePowerButton(1); }},
        {"TouchPannelControl", [&](DWORD*) { return lib_.TouchPannelControl(1); }},
        {"SetIPMMode", [&](DWORD*) { return lib_.SetIPMMode(1); }},
        {"GetIPMMode", [&](DWORD* out) { return lib_.GetIPMMode(out); }},
        {"ScanLEDTurnOn_blink", [&](DWORD*) { return lib_.ScanLEDTurnOn(0, 2); }},
        {"ScanLEDTurnOn_bad_colour", [&](DWORD*) { return lib_.ScanLEDTurnOn(3, 1); }},
        // Would succeed with the driver present (unknown state); fails here before any check.
        {"ScanLEDTurnOn_unknown_state", [&](DWORD*) { return lib_.ScanLEDTurnOn(3, 5); }},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        Mark();
        DWORD out = kSentinel;
        auto start = Clock::now();
        EXPECT_EQ(row.call(&out), FALSE);
        auto elapsed = Clock::now() - start;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(out, kSentinel);
        EXPECT_TRUE(nvtest::TraceMatches(Calls(), {kOpenFails}));
        EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
        EXPECT_LT(elapsed, kNoWait);
    }
}

// Once the one-time fault is used up, the same call goes through again: nothing is remembered
// in the library between calls.
TEST_F(PeripheralTest, AFailedCallLeavesNothingBehind) {
    nv::fault_add("ioctl", "0xFFFF2000", 1, 0);
    EXPECT_FALSE(lib_.WLanTurnon(1));
    EXPECT_EQ(Status()["driver"]["wlanPower"], false);
    Mark();
    EXPECT_TRUE(lib_.WLanTurnon(1));
    EXPECT_TRUE(nvtest::TraceMatches(Calls(), {kOpen, SendDword("0xFFFF2000", 1), kClose}));
    EXPECT_EQ(Status()["driver"]["wlanPower"], true);
}

}  // namespace
