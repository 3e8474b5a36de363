// The "Power" page: suspend time-outs, power button, restarts.
#include "gui_fixture.h"

namespace guitest {
namespace {

// Checks the page at tab index 3 in both directions. Stored time-outs, in seconds, go into the
// registry before Start() and must come back as list selections. Later choices and clicks are
// followed to their effect, either in the unit's Status() or, for the restart buttons, in the
// recorder's log.
constexpr const char16_t* kTimeoutsKey = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";

// Stored time-outs select the first entry at least as long; the last when none is.
struct TimeoutCase {
    const char* name;
    DWORD battery, ac;
    const char* batteryEntry;
    const char* acEntry;
};

class TimeoutSelection : public GuiTest, public testing::WithParamInterface<TimeoutCase> {};

TEST_P(TimeoutSelection, AtStart) {
    const TimeoutCase& c = GetParam();
    // Written before Start(), since the page turns the stored values into selections as it opens.
    SetDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattSuspendTimeout", c.battery);
    SetDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"ACSuspendTimeout", c.ac);
    Start();
    EXPECT_EQ(Combo(3, IDC_BATTERY_TIMEOUT)->currentText(), c.batteryEntry);
    EXPECT_EQ(Combo(3, IDC_AC_TIMEOUT)->currentText(), c.acEntry);
    EXPECT_EQ(Combo(3, IDC_POWER_BUTTON)->currentText(), "Enable");
}

// The two lists hold different entries, so one value can select different texts: 150 is past 2
// minutes, giving 3min on battery, while the next AC entry is 5min. 3600 exceeds both lists and
// takes each one's last entry.
INSTANTIATE_TEST_SUITE_P(Cases, TimeoutSelection,
                         testing::Values(TimeoutCase{"Exact", 180, 600, "3min", "10min"},
                                         TimeoutCase{"Between", 150, 150, "3min", "5min"},
                                         TimeoutCase{"Zero", 0, 0, "1min", "1min"},
                                         TimeoutCase{"LongerThanAll", 3600, 3600, "5min", "30min"}),
                         [](const testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

using Power = GuiTest;

TEST_F(Power, EitherListWritesBothTimeoutsBatteryFirst) {
    SetDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattSuspendTimeout", 120);
    SetDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"ACSuspendTimeout", 60);
    Start();
    ASSERT_EQ(Combo(3, IDC_BATTERY_TIMEOUT)->currentText(), "2mim");
    // Only the AC list changes, to 15 * 60 = 900, yet the battery value must still read 120
    // because both are written together.
    Choose(3, IDC_AC_TIMEOUT, 4);  // 15min
    auto power = Status()["power"];
    EXPECT_EQ(power["batterySuspendTimeout"], 120);
    EXPECT_EQ(power["acSuspendTimeout"], 900);
    // The same index means 5 minutes in this list, so 300 is stored, and the 900 chosen before
    // must survive.
    Choose(3, IDC_BATTERY_TIMEOUT, 4);  // 5min
    power = Status()["power"];
    EXPECT_EQ(power["batterySuspendTimeout"], 300);
    EXPECT_EQ(power["acSuspendTimeout"], 900);
}

TEST_F(Power, PowerButtonListDisablesOnlyWithDisable) {
    Start();
    Choose(3, IDC_POWER_BUTTON, 0);  // Disable
    EXPECT_EQ(Status()["driver"]["powerButton"], false);
    // Comes after Disable on purpose: the state is false by now, so true proves that the empty
    // entry enables the button.
    Choose(3, IDC_POWER_BUTTON, 2);  // the empty third entry
    EXPECT_EQ(Combo(3, IDC_POWER_BUTTON)->currentText(), "");
    EXPECT_EQ(Status()["driver"]["powerButton"], true);
}

struct RestartCase {
    const char* name;
    int button;
    const char* call;
};

class Restart : public GuiTest, public testing::WithParamInterface<RestartCase> {};

TEST_P(Restart, ButtonMakesItsOneCall) {
    UseRecorder();
    Start();
    // Removes the calls made while the dialog opened; the comparison below is with the whole log,
    // so an extra call fails it too.
    ClearRecorded();
    Click(3, GetParam().button);
    EXPECT_EQ(Recorded(), std::vector<std::string>{GetParam().call});
}

INSTANTIATE_TEST_SUITE_P(Cases, Restart,
                         testing::Values(RestartCase{"ImageUpgrade", IDC_IMAGE_UPGRADE, "AutoDownloadMode()"},
                                         RestartCase{"Reboot", IDC_REBOOT, "WarmBoot()"}),
                         [](const testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// Runs without the recorder, so the click goes through to the unit and its restart count can be
// read.
TEST_F(Power, RebootRestartsTheUnitThroughThePowerManager) {
    Start();
    Click(3, IDC_REBOOT);
    auto restarts = Status()["restarts"];
    EXPECT_EQ(restarts["count"], 1);
    EXPECT_NE(restarts["lastCause"].get<std::string>().find("warm boot"), std::string::npos) << restarts;
}

}  // namespace
}  // namespace guitest
