// The "Backlight" page.
#include <QApplication>

#include "gui_fixture.h"

namespace guitest {
namespace {

// Drives the page through its trackbars and mode list, then checks one of two results. Without a
// recorder the calls reach the unit and Status() shows what it stored. After UseRecorder() the
// test compares the text of the library calls, their order and number included. Stored levels have
// to be set before Start(), since the page is checked against them right after it.
constexpr const char16_t* kBacklightKey = u"ControlPanel\\BackLight";

// Stored levels, the positions they show, a trackbar moved, and what is stored then.
struct BrightnessCase {
    const char* name;
    DWORD storedAc, storedBattery;
    int acPos, batteryPos;
    int moved;  // trackbar id
    // A trackbar position from 0 to 10; the level stored for it is ten times as large.
    int to;
    int ac, battery;  // stored afterwards
};

class Brightness : public GuiTest, public testing::WithParamInterface<BrightnessCase> {};

TEST_P(Brightness, ShownInStepsOfTenAndWrittenBackTogether) {
    const BrightnessCase& c = GetParam();
    SetDword(HKEY_CURRENT_USER, kBacklightKey, u"ACBrightness", c.storedAc);
    SetDword(HKEY_CURRENT_USER, kBacklightKey, u"Brightness", c.storedBattery);
    Start();
    EXPECT_EQ(Slider(0, IDC_AC_BRIGHTNESS)->value(), c.acPos);
    EXPECT_EQ(Slider(0, IDC_BATTERY_BRIGHTNESS)->value(), c.batteryPos);
    EXPECT_EQ(Slider(0, IDC_AC_BRIGHTNESS)->maximum(), 10);

    Drag(0, c.moved, {c.to});
    auto backlight = Status()["backlight"];
    // Both levels are checked because a move writes the pair: the trackbar left alone is stored
    // from its position, not from its old value.
    EXPECT_EQ(backlight["acBrightness"], c.ac);
    EXPECT_EQ(backlight["batteryBrightness"], c.battery);
}

// Positions drop the remainder, so 55 shows as 5. In the last case 44 shows as 4, and moving only
// the battery trackbar still rewrites the AC level as 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, Brightness,
    testing::Values(
        BrightnessCase{"MovingAcKeepsBattery", 55, 100, 5, 10, IDC_AC_BRIGHTNESS, 6, 60, 100},
        // Above 100 counts as 100, and is written back as 100 when the other trackbar moves.
        BrightnessCase{"AboveAHundredShowsFull", 200, 30, 10, 3, IDC_BATTERY_BRIGHTNESS, 4, 100, 40},
        // The library hands over the low byte of what is stored: 300 reads as 44.
        BrightnessCase{"LowByteOfTheStoredValue", 300, 0, 4, 0, IDC_BATTERY_BRIGHTNESS, 1, 40, 10}),
    [](const testing::TestParamInfo<BrightnessCase>& info) { return std::string(info.param.name); });

using Backlight = GuiTest;

TEST_F(Backlight, ADragWritesEveryStepAndEndsWithTheFinalPositions) {
    UseRecorder();
    Start();
    // Drops whatever starting the page recorded, so that only the drag's calls are compared.
    ClearRecorded();
    // Three positions give four calls, because the end of the drag sends the last one, 50, again.
    Drag(0, IDC_BATTERY_BRIGHTNESS, {2, 3, 5});
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"SetBacklightValues(0, 20)", "SetBacklightValues(0, 30)",
                                                    "SetBacklightValues(0, 50)", "SetBacklightValues(0, 50)"}));
}

struct ModeCase {
    const char* name;
    int index;
    std::vector<std::string> calls;
};

class Mode : public GuiTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(Mode, CallsInOrder) {
    UseRecorder();
    Start();
    ClearRecorded();
    Choose(0, IDC_BACKLIGHT_MODE, GetParam().index);
    EXPECT_EQ(Recorded(), GetParam().calls);
}

// ON and OFF clear the always-on setting before they switch the light; Always ON makes no
// switching call.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mode,
    testing::Values(ModeCase{"On", 0, {"UseBackLightAlways(0)", "BacklightTurnOn(1)"}},
                    ModeCase{"Off", 1, {"UseBackLightAlways(0)", "BacklightTurnOn(0)"}},
                    ModeCase{"AlwaysOn", 2, {"UseBackLightAlways(1)"}}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(Backlight, StartsAtOnAndTheModesReachTheUnit) {
    Start();
    EXPECT_EQ(Combo(0, IDC_BACKLIGHT_MODE)->currentText(), "ON");
    QStringList entries;
    for (int i = 0; i < Combo(0, IDC_BACKLIGHT_MODE)->count(); ++i) entries << Combo(0, IDC_BACKLIGHT_MODE)->itemText(i);
    EXPECT_EQ(entries, (QStringList{"ON", "OFF", "Always ON"}));

    // Always ON comes first so that OFF has a set flag to clear.
    Choose(0, IDC_BACKLIGHT_MODE, 2);
    EXPECT_EQ(Status()["backlight"]["alwaysOn"], true);
    Choose(0, IDC_BACKLIGHT_MODE, 1);
    auto backlight = Status()["backlight"];
    EXPECT_EQ(backlight["alwaysOn"], false);
    EXPECT_EQ(backlight["on"], false);
}

}  // namespace
}  // namespace guitest
