// The terminal's services behind the backlight, power, shell and display calls, reached through
// the platform as the library reaches them: the backlight service and the power manager own
// their events from the unit's start and re-read their settings only when told; the task bar
// re-reads its setting on WM_SETTINGCHANGE; the display driver takes the four orientations.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "unit_fixture.h"

namespace {

using nlohmann::json;

constexpr const char16_t* kBacklightKey = u"ControlPanel\\BackLight";
constexpr const char16_t* kTimeoutsKey = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";
constexpr const char16_t* kAutoHideKey = u"Software\\Microsoft\\Shell\\AutoHide";

class ServicesTest : public nvtest::UnitTest {
public:
    static LONG Rotate(DWORD orientation, DWORD flags = CDS_RESET, DWORD fields = DM_DISPLAYORIENTATION,
                       const char16_t* device = nullptr, DWORD size = sizeof(DEVMODEW)) {
        DEVMODEW mode{};
        mode.dmSize = static_cast<WORD>(size);
        mode.dmFields = fields;
        mode.dmDisplayOrientation = orientation;
        return ChangeDisplaySettingsEx(device, &mode, nullptr, flags, nullptr);
    }

protected:
    static json Status() { return json::parse(nv::unit_status_json()); }
    static json Event(const std::string& name) {
        json s = Status();
        for (auto& e : s["events"])
            if (e["name"] == name) return e;
        return json();
    }
    static void PutDword(HKEY root, const char16_t* path, const char16_t* name, DWORD v) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
        ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), 0);
        RegCloseKey(k);
    }
    // Opens the service's event as the power manager's clients do (it must exist), sets it and
    // closes it.
    static void Signal(const char16_t* name) {
        HANDLE e = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
        ASSERT_NE(e, nullptr) << nv::utf8(name) << " error " << GetLastError();
        EXPECT_TRUE(SetEvent(e));
        EXPECT_TRUE(CloseHandle(e));
    }
    // Makes the unit again from the default profile with some of its entries replaced.
    void ReinitWith(const json& changes) {
        std::ifstream in(std::string(NORVANE_SOURCE_DIR) + "/terminal/profiles/default.json");
        ASSERT_TRUE(in);
        json profile = json::parse(in);
        profile.merge_patch(changes);
        std::string path = dir_ + "-profile.json";
        std::ofstream(path) << profile.dump();
        Reinit(path);
        std::remove(path.c_str());
    }
};

// ---- Events owned from the start -----------------------------------------------------------

class ServicesOwnedEvent : public ServicesTest, public ::testing::WithParamInterface<const char*> {};

// A fresh unit's services own their events: they open without anyone having created them, and
// stay after every handle is closed, for this process and for the next one.
TEST_P(ServicesOwnedEvent, OpensOnAFreshUnitAndOutlivesItsHandles) {
    std::u16string name = nv::utf16(GetParam());
    auto e = Event(GetParam());
    EXPECT_EQ(e["owned"], true);
    EXPECT_EQ(e["count"], 0);
    EXPECT_EQ(e["signalled"], false);
    for (int round = 0; round < 2; ++round) {
        HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
        EXPECT_NE(h, nullptr) << "round " << round << ", error " << GetLastError();
        if (h) CloseHandle(h);
        nv::platform_reset();  // the next round opens the unit as another process would
    }
}

INSTANTIATE_TEST_SUITE_P(Events, ServicesOwnedEvent,
                         ::testing::Values("PowerManager/ReloadActivityTimeouts", "BackLightChangeEvent",
                                           "BackLightTurnOnEvent", "BackLightTurnOffEvent"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (auto& c : n)
                                 if (c == '/') c = '_';
                             return n;
                         });

TEST_F(ServicesTest, AnEventNobodyOwnsDoesNotOpen) {
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"PowerManager/NoSuchEvent"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The services start with the profile's settings and no reloads counted.
TEST_F(ServicesTest, FreshUnitStartsFromTheProfile) {
    auto s = Status();
    auto b = s["backlight"];
    EXPECT_EQ(b["on"], true);
    EXPECT_EQ(b["acBrightness"], 80);
    EXPECT_EQ(b["batteryBrightness"], 60);
    EXPECT_EQ(b["appliedBrightness"], 60);
    EXPECT_EQ(b["batteryTimeout"], 60);
    EXPECT_EQ(b["acTimeout"], 120);
    EXPECT_EQ(b["savedBatteryTimeout"], 0);
    EXPECT_EQ(b["alwaysOn"], false);
    EXPECT_EQ(b["settingsReloads"], 0);
    auto p = s["power"];
    EXPECT_EQ(p["state"], "on");
    EXPECT_EQ(p["batterySuspendTimeout"], 180);
    EXPECT_EQ(p["acSuspendTimeout"], 600);
    EXPECT_EQ(p["timeoutReloads"], 0);
    EXPECT_EQ(s["taskBar"]["autoHide"], false);
    EXPECT_EQ(s["taskBar"]["messages"], 0);
    EXPECT_EQ(s["display"]["orientation"], 0);
    EXPECT_EQ(s["restarts"]["count"], 0);
}

// ---- Backlight service ---------------------------------------------------------------------

// Settings written without the event are not seen; the change event makes the service re-read
// all five and count it, and takes the signal.
TEST_F(ServicesTest, BacklightRereadsOnlyOnItsChangeEvent) {
    PutDword(HKEY_CURRENT_USER, kBacklightKey, u"ACBrightness", 20);
    PutDword(HKEY_CURRENT_USER, kBacklightKey, u"Brightness", 300);
    PutDword(HKEY_CURRENT_USER, kBacklightKey, u"BatteryTimeout", 0);
    PutDword(HKEY_CURRENT_USER, kBacklightKey, u"BatteryTimeoutUnchecked", 45);
    PutDword(HKEY_CURRENT_USER, kBacklightKey, u"ACTimeout", 30);
    EXPECT_EQ(Status()["backlight"]["batteryBrightness"], 60);
    EXPECT_EQ(Status()["backlight"]["settingsReloads"], 0);

    Signal(u"BackLightChangeEvent");
    auto b = Status()["backlight"];
    EXPECT_EQ(b["acBrightness"], 20);
    EXPECT_EQ(b["batteryBrightness"], 300);
    EXPECT_EQ(b["appliedBrightness"], 44);  // the low byte, on battery
    EXPECT_EQ(b["batteryTimeout"], 0);
    EXPECT_EQ(b["savedBatteryTimeout"], 45);
    EXPECT_EQ(b["acTimeout"], 30);
    EXPECT_EQ(b["alwaysOn"], true);  // the battery time-out is 0
    EXPECT_EQ(b["settingsReloads"], 1);
    auto e = Event("BackLightChangeEvent");
    EXPECT_EQ(e["count"], 1);
    EXPECT_EQ(e["signalled"], false);

    Signal(u"BackLightChangeEvent");
    EXPECT_EQ(Status()["backlight"]["settingsReloads"], 2);
    EXPECT_EQ(Event("BackLightChangeEvent")["count"], 2);
}

// The re-read finds its five settings however many other values the key holds, and whichever
// come first in it; a setting that is missing reads as 0. The settings are written after the
// other values, so that they come last in the key.
TEST_F(ServicesTest, BacklightRereadsItsSettingsWhateverElseItsKeyHolds) {
    struct Case {
        const char* label;
        int others;
        bool acTimeoutMissing;
    };
    const Case cases[] = {
        {"its settings alone", 0, false},
        {"one setting missing", 0, true},
        {"forty other values first", 40, false},
        {"forty other values first, one setting missing", 40, true},
    };
    const std::pair<const char16_t*, DWORD> settings[] = {
        {u"ACBrightness", 21}, {u"Brightness", 31}, {u"BatteryTimeout", 41}, {u"BatteryTimeoutUnchecked", 51},
        {u"ACTimeout", 61}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kBacklightKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
        for (auto& [name, v] : settings) RegDeleteValueW(k, name);
        for (int i = 0; i < 40; ++i) RegDeleteValueW(k, (u"Aaa" + nv::utf16(std::to_string(i))).c_str());
        for (int i = 0; i < c.others; ++i) {
            DWORD v = 999;
            ASSERT_EQ(RegSetValueExW(k, (u"Aaa" + nv::utf16(std::to_string(i))).c_str(), 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&v), 4), 0);
        }
        for (auto& [name, v] : settings) {
            if (c.acTimeoutMissing && std::u16string(name) == u"ACTimeout") continue;
            ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), 0);
        }
        RegCloseKey(k);
        Signal(u"BackLightChangeEvent");
        auto b = Status()["backlight"];
        EXPECT_EQ(b["acBrightness"], 21);
        EXPECT_EQ(b["batteryBrightness"], 31);
        EXPECT_EQ(b["batteryTimeout"], 41);
        EXPECT_EQ(b["savedBatteryTimeout"], 51);
        EXPECT_EQ(b["acTimeout"], c.acTimeoutMissing ? 0 : 61);
    }
}

// Settings another process committed are what the reload reads: the service works once the
// signal is committed, in a transaction of its own, and its result is committed when SetEvent
// returns.
[[maybe_unused]] const int kSettingsChildExit = [] {
    if (!std::getenv("NV_BACKLIGHT_SETTINGS_CHILD")) return 0;
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kBacklightKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != 0)
        std::exit(10);
    DWORD ac = 33, battery = 22;
    if (RegSetValueExW(k, u"ACBrightness", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ac), 4) != 0 ||
        RegSetValueExW(k, u"Brightness", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&battery), 4) != 0)
        std::exit(11);
    RegCloseKey(k);
    std::exit(0);
}();

TEST_F(ServicesTest, BacklightReloadReadsWhatAnotherProcessCommitted) {
    ASSERT_EQ(nvtest::SpawnSelf("NV_BACKLIGHT_SETTINGS_CHILD"), 0) << "10: no key, 11: write failed";
    EXPECT_EQ(Status()["backlight"]["settingsReloads"], 0);
    HANDLE e = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"BackLightChangeEvent");
    ASSERT_NE(e, nullptr);
    SetLastError(0xdeadbeef);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);  // the service's work leaves the caller's value alone
    // Taken by the service: the auto-reset event is not signalled for a waiter after it.
    EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(CloseHandle(e));
    auto b = Status()["backlight"];
    EXPECT_EQ(b["acBrightness"], 33);
    EXPECT_EQ(b["batteryBrightness"], 22);
    EXPECT_EQ(b["appliedBrightness"], 22);
    EXPECT_EQ(b["settingsReloads"], 1);
}

struct SourceCase {
    const char* label;
    const char* powerSource;
    DWORD acTimeout, batteryTimeout;
    int applied;  // brightness the service applies: ACBrightness 80, Brightness 60
    bool alwaysOn;
};
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.label; }

class ServicesBacklightSource : public ServicesTest, public ::testing::WithParamInterface<SourceCase> {};

// The service applies the brightness and time-out of the power source the unit runs on.
TEST_P(ServicesBacklightSource, AppliesTheSettingsOfThePowerSource) {
    const SourceCase& c = GetParam();
    ReinitWith({{"powerSource", c.powerSource}});
    PutDword(HKEY_CURRENT_USER, kBacklightKey, u"ACTimeout", c.acTimeout);
    PutDword(HKEY_CURRENT_USER, kBacklightKey, u"BatteryTimeout", c.batteryTimeout);
    Signal(u"BackLightChangeEvent");
    auto s = Status();
    EXPECT_EQ(s["powerSource"], c.powerSource);
    EXPECT_EQ(s["backlight"]["appliedBrightness"], c.applied);
    EXPECT_EQ(s["backlight"]["alwaysOn"], c.alwaysOn);
}

INSTANTIATE_TEST_SUITE_P(Sources, ServicesBacklightSource,
                         ::testing::Values(SourceCase{"battery_timed", "battery", 0, 60, 60, false},
                                           SourceCase{"battery_always_on", "battery", 120, 0, 60, true},
                                           SourceCase{"ac_timed", "ac", 120, 0, 80, false},
                                           SourceCase{"ac_always_on", "ac", 0, 60, 80, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The turn-on and turn-off events switch the light and leave the settings alone.
TEST_F(ServicesTest, BacklightTurnsOnAndOffOnItsEvents) {
    Signal(u"BackLightTurnOffEvent");
    EXPECT_EQ(Status()["backlight"]["on"], false);
    Signal(u"BackLightTurnOffEvent");
    EXPECT_EQ(Status()["backlight"]["on"], false);
    Signal(u"BackLightTurnOnEvent");
    EXPECT_EQ(Status()["backlight"]["on"], true);
    EXPECT_EQ(Event("BackLightTurnOffEvent")["count"], 2);
    EXPECT_EQ(Event("BackLightTurnOnEvent")["count"], 1);
    EXPECT_EQ(Event("BackLightTurnOnEvent")["signalled"], false);
    EXPECT_EQ(Status()["backlight"]["settingsReloads"], 0);
}

// ---- Power manager -------------------------------------------------------------------------

TEST_F(ServicesTest, PowerManagerRereadsOnlyOnItsEvent) {
    PutDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattSuspendTimeout", 240);
    PutDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"ACSuspendTimeout", 1800);
    EXPECT_EQ(Status()["power"]["batterySuspendTimeout"], 180);

    Signal(u"PowerManager/ReloadActivityTimeouts");
    auto p = Status()["power"];
    EXPECT_EQ(p["batterySuspendTimeout"], 240);
    EXPECT_EQ(p["acSuspendTimeout"], 1800);
    EXPECT_EQ(p["timeoutReloads"], 1);
    auto e = Event("PowerManager/ReloadActivityTimeouts");
    EXPECT_EQ(e["count"], 1);
    EXPECT_EQ(e["signalled"], false);
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

struct PowerStateCase {
    const char* label;
    const char16_t* state;
    DWORD flags;
    DWORD result;
    const char* stateAfter;
    int restarts;
};
void PrintTo(const PowerStateCase& c, std::ostream* os) { *os << c.label; }

class ServicesPowerState : public ServicesTest, public ::testing::WithParamInterface<PowerStateCase> {};

TEST_P(ServicesPowerState, PowerManagerTakesTheStatesItKnows) {
    const PowerStateCase& c = GetParam();
    EXPECT_EQ(SetSystemPowerState(c.state, c.flags, POWER_FORCE), c.result);
    EXPECT_EQ(GetLastError(), c.result);
    auto s = Status();
    EXPECT_EQ(s["power"]["state"], c.stateAfter);
    EXPECT_EQ(s["restarts"]["count"], c.restarts);
}

INSTANTIATE_TEST_SUITE_P(
    States, ServicesPowerState,
    ::testing::Values(PowerStateCase{"reboot_restarts", u"reboot", POWER_STATE_RESET, 0, "on", 1},
                      // The reset flag restarts the unit whatever the state's name.
                      PowerStateCase{"reset_flag_restarts", u"on", POWER_STATE_RESET, 0, "on", 1},
                      PowerStateCase{"suspend", u"suspend", 0, 0, "suspend", 0},
                      PowerStateCase{"useridle", u"useridle", 0, 0, "useridle", 0},
                      PowerStateCase{"unknown_refused", u"hibernate", 0, ERROR_INVALID_PARAMETER, "on", 0}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Task bar ------------------------------------------------------------------------------

struct TaskBarCase {
    const char* label;
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> deliver;
    UINT message;
    bool rereads;
};
void PrintTo(const TaskBarCase& c, std::ostream* os) { *os << c.label; }

class ServicesTaskBar : public ServicesTest, public ::testing::WithParamInterface<TaskBarCase> {};

// Every message is counted; only WM_SETTINGCHANGE makes the task bar re-read its setting.
TEST_P(ServicesTaskBar, RereadsItsSettingOnSettingChange) {
    const TaskBarCase& c = GetParam();
    PutDword(HKEY_LOCAL_MACHINE, kAutoHideKey, nullptr, 1);
    HWND bar = FindWindowW(u"HHTaskBar", nullptr);
    ASSERT_NE(bar, nullptr);
    c.deliver(bar, c.message, 0, 5000);
    EXPECT_EQ(Status()["taskBar"]["autoHide"], c.rereads);
    EXPECT_EQ(Status()["taskBar"]["messages"], 1);
    // Back to shown: a second notification is seen as well.
    PutDword(HKEY_LOCAL_MACHINE, kAutoHideKey, nullptr, 0);
    c.deliver(bar, c.message, 0, 5000);
    EXPECT_EQ(Status()["taskBar"]["autoHide"], false);
    EXPECT_EQ(Status()["taskBar"]["messages"], 2);
}

INSTANTIATE_TEST_SUITE_P(Messages, ServicesTaskBar,
                         ::testing::Values(TaskBarCase{"posted_setting_change", PostMessageW, WM_SETTINGCHANGE, true},
                                           TaskBarCase{"sent_setting_change", SendMessageW, WM_SETTINGCHANGE, true},
                                           TaskBarCase{"other_message", PostMessageW, 0x0010, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ServicesTest, TaskBarIsFoundByItsClassAlone) {
    HWND bar = FindWindowW(u"HHTaskBar", nullptr);
    EXPECT_NE(bar, nullptr);
    EXPECT_EQ(FindWindowW(u"hhtaskbar", nullptr), bar);  // names are case-insensitive
    EXPECT_EQ(FindWindowW(u"HHTaskBar", u""), bar);      // it has no window name
    EXPECT_EQ(FindWindowW(u"HHTaskBar", u"Task Bar"), nullptr);
    EXPECT_EQ(FindWindowW(u"NoSuchClass", nullptr), nullptr);
}

// ---- Display driver ------------------------------------------------------------------------

struct DisplayCase {
    const char* label;
    std::function<LONG()> change;
    LONG result;
    int orientationAfter;  // from 0
};
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.label; }

class ServicesDisplay : public ServicesTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(ServicesDisplay, TakesTheFourOrientations) {
    const DisplayCase& c = GetParam();
    EXPECT_EQ(c.change(), c.result);
    EXPECT_EQ(Status()["display"]["orientation"], c.orientationAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ServicesDisplay,
    ::testing::Values(DisplayCase{"deg90", [] { return ServicesTest::Rotate(1); }, DISP_CHANGE_SUCCESSFUL, 1},
                      DisplayCase{"deg180", [] { return ServicesTest::Rotate(2); }, DISP_CHANGE_SUCCESSFUL, 2},
                      DisplayCase{"deg270", [] { return ServicesTest::Rotate(4); }, DISP_CHANGE_SUCCESSFUL, 4},
                      DisplayCase{"three_is_a_bad_mode", [] { return ServicesTest::Rotate(3); },
                                  DISP_CHANGE_BADMODE, 0},
                      // A test of the mode is answered and changes nothing.
                      DisplayCase{"test_only", [] { return ServicesTest::Rotate(2, CDS_TEST); },
                                  DISP_CHANGE_SUCCESSFUL, 0},
                      DisplayCase{"orientation_not_given", [] { return ServicesTest::Rotate(2, CDS_RESET, 0); },
                                  DISP_CHANGE_BADMODE, 0},
                      DisplayCase{"other_display",
                                  [] { return ServicesTest::Rotate(2, CDS_RESET, DM_DISPLAYORIENTATION, u"DISPLAY2"); },
                                  DISP_CHANGE_BADPARAM, 0},
                      DisplayCase{"record_too_short",
                                  [] { return ServicesTest::Rotate(2, CDS_RESET, DM_DISPLAYORIENTATION, nullptr, 188); },
                                  DISP_CHANGE_BADPARAM, 0}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
