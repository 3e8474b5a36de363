// The "Etc" page: radios, status LED, task bar, CPU mode.
#include <QApplication>
#include <QElapsedTimer>

#include "gui_fixture.h"

namespace guitest {
namespace {

using Etc = GuiTest;

TEST_F(Etc, StartsFixedWithoutAskingTheUnit) {
    nv::fault_add("ioctl", "0xFFFF2054", -1, 0);  // reading the CPU mode would fail
    Start();
    EXPECT_EQ(Combo(2, IDC_LED_COLOR)->currentText(), "RED");
    EXPECT_EQ(Combo(2, IDC_LED_STATE)->currentText(), "OFF");
    EXPECT_EQ(Combo(2, IDC_IPM_MODE)->currentText(), "D0CS");
    EXPECT_FALSE(Button(2, IDC_AUTO_HIDE)->isChecked());
    EXPECT_EQ(Button(2, IDC_WIFI_POWER)->text(), "On");
    EXPECT_EQ(Button(2, IDC_BT_POWER)->text(), "On");
    for (auto& l : LookUps()) EXPECT_EQ(l.find("IPM"), std::string::npos) << l;
}

// Each power button names the state its next press sets; the two are independent.
struct RadioCase {
    const char* name;
    int button;
    int other;
    const char* state;  // in the unit's driver state
};

class RadioPower : public GuiTest, public testing::WithParamInterface<RadioCase> {};

TEST_P(RadioPower, TogglesOnThenOff) {
    const RadioCase& c = GetParam();
    Start();
    Click(2, c.button);
    EXPECT_EQ(Status()["driver"][c.state], true);
    EXPECT_EQ(Button(2, c.button)->text(), "Off");
    EXPECT_EQ(Button(2, c.other)->text(), "On");

    // The page keeps its state while another tab is shown.
    SelectTab(0);
    SelectTab(2);
    EXPECT_EQ(Button(2, c.button)->text(), "Off");

    Click(2, c.button);
    EXPECT_EQ(Status()["driver"][c.state], false);
    EXPECT_EQ(Button(2, c.button)->text(), "On");
}

INSTANTIATE_TEST_SUITE_P(Cases, RadioPower,
                         testing::Values(RadioCase{"Wifi", IDC_WIFI_POWER, IDC_BT_POWER, "wlanPower"},
                                         RadioCase{"Bluetooth", IDC_BT_POWER, IDC_WIFI_POWER, "btPower"}),
                         [](const testing::TestParamInfo<RadioCase>& info) { return std::string(info.param.name); });

TEST_F(Etc, ARadioButtonChangesItsTextEvenWhenTheCallFails) {
    nv::fault_add("driver", "MIS1:", -1, 0);
    Start();
    Click(2, IDC_WIFI_POWER);
    EXPECT_EQ(Button(2, IDC_WIFI_POWER)->text(), "Off");
    EXPECT_EQ(Status()["driver"]["wlanPower"], false);
}

TEST_F(Etc, EitherLedListSendsBothSelections) {
    UseRecorder();
    Start();
    ClearRecorded();
    Choose(2, IDC_LED_COLOR, 2);  // GREEN
    Choose(2, IDC_LED_STATE, 2);  // BLINK
    Choose(2, IDC_LED_COLOR, 1);  // BLUE
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"ScanLEDTurnOn(2, 0)", "ScanLEDTurnOn(2, 2)", "ScanLEDTurnOn(1, 2)"}));
}

// The one real blink: the handler returns only after the on-off cycle, about 1.6 s, on the
// user-interface thread.
TEST_F(Etc, BlinkBlocksTheWindowForTheWholeCycle) {
    Start();
    Mark();
    QElapsedTimer clock;
    clock.start();
    Choose(2, IDC_LED_STATE, 2);
    EXPECT_GE(clock.elapsed(), 1500);
    auto requests = Calls({"DeviceIoControl"});
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("[4: 0b 00 00 00]"), std::string::npos) << requests[0];  // red on
    EXPECT_NE(requests[1].find("[4: 0a 00 00 00]"), std::string::npos) << requests[1];  // red off
    EXPECT_EQ(Status()["driver"]["led"]["red"], false);
}

TEST_F(Etc, AutoHideFollowsTheCheckMark) {
    Start();
    Click(2, IDC_AUTO_HIDE);
    EXPECT_TRUE(Button(2, IDC_AUTO_HIDE)->isChecked());
    EXPECT_EQ(Status()["taskBar"]["autoHide"], true);
    Click(2, IDC_AUTO_HIDE);
    EXPECT_EQ(Status()["taskBar"]["autoHide"], false);
}

TEST_F(Etc, CpuModeIsTheListIndex) {
    Start();
    Choose(2, IDC_IPM_MODE, 3);  // 624MHZ
    EXPECT_EQ(Status()["driver"]["ipmMode"], 3);
    Choose(2, IDC_IPM_MODE, 0);  // D0CS
    EXPECT_EQ(Status()["driver"]["ipmMode"], 0);
}

}  // namespace
}  // namespace guitest
