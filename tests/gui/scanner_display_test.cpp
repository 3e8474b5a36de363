// The "Scanner" and "Diplay" pages.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QWindow>

#include "gui_fixture.h"

namespace guitest {
namespace {

// Exercises the pages at tab index 4 and tab index 1 by clicking and choosing, then reading the
// driver and display state from Status(). The touch-enable tests also look at the order of events:
// window messages collected in seen_ are lined up with the call trace by sequence number, and a
// hook inside Sleep copies the window while the handler is still waiting. Mark() and seen_.clear()
// come just before the click under test, so that earlier traffic does not count.
struct ToggleCase {
    const char* name;
    int button;
    int other;
    const char* state;
};

class ScannerToggle : public GuiTest, public testing::WithParamInterface<ToggleCase> {};

TEST_P(ScannerToggle, OnThenOff) {
    const ToggleCase& c = GetParam();
    Start();
    // The caption names what the next click will do, so switching on turns "On" into "Off". The
    // other button's caption is checked as well, since the two toggles must not share their state.
    Click(4, c.button);
    EXPECT_EQ(Status()["driver"][c.state], true);
    EXPECT_EQ(Button(4, c.button)->text(), "Off");
    EXPECT_EQ(Button(4, c.other)->text(), "On");
    Click(4, c.button);
    EXPECT_EQ(Status()["driver"][c.state], false);
    EXPECT_EQ(Button(4, c.button)->text(), "On");
}

INSTANTIATE_TEST_SUITE_P(Cases, ScannerToggle,
                         testing::Values(ToggleCase{"Scanner", IDC_SCANNER_POWER, IDC_VIBRATOR_POWER, "scannerPower"},
                                         ToggleCase{"Vibrator", IDC_VIBRATOR_POWER, IDC_SCANNER_POWER, "vibratorPower"}),
                         [](const testing::TestParamInfo<ToggleCase>& info) { return std::string(info.param.name); });

using Scanner = GuiTest;

TEST_F(Scanner, TimedVibrationUsesTheListedDurationAndLeavesTheToggleAlone) {
    Start();
    EXPECT_EQ(Combo(4, IDC_VIBRATOR_DURATION)->currentText(), "1ms");
    // Puts the toggle into its less usual state first, so that a timed start resetting it would
    // show in the last check.
    Click(4, IDC_VIBRATOR_POWER);  // "Off" now
    Click(4, IDC_VIBRATOR_START);
    EXPECT_EQ(Status()["driver"]["vibratorTimed"]["lastDuration"], 1);
    // The third entry, index 2, stands for 3 ms. The count of 2 below covers both starts, so
    // neither was lost or doubled.
    Choose(4, IDC_VIBRATOR_DURATION, 2);  // 3ms
    Click(4, IDC_VIBRATOR_START);
    auto timed = Status()["driver"]["vibratorTimed"];
    EXPECT_EQ(timed["lastDuration"], 3);
    EXPECT_EQ(timed["count"], 2);
    EXPECT_EQ(Button(4, IDC_VIBRATOR_START)->text(), "ON");
    EXPECT_EQ(Button(4, IDC_VIBRATOR_POWER)->text(), "Off");
}

struct RotateCase {
    const char* name;
    int index;
    int orientation;
};

class Rotate : public GuiTest, public testing::WithParamInterface<RotateCase> {};

TEST_P(Rotate, SendsTheOrientationCode) {
    Start();
    EXPECT_EQ(Combo(1, IDC_ROTATE_ANGLE)->currentText(), "0 degree");
    Choose(1, IDC_ROTATE_ANGLE, GetParam().index);
    EXPECT_EQ(Status()["display"]["orientation"], GetParam().orientation);
}

// The code sent is not the list index: index 3 sends 4. Index 1 sends 1, so the Ninety case alone
// could not tell the two apart.
INSTANTIATE_TEST_SUITE_P(Cases, Rotate,
                         testing::Values(RotateCase{"Ninety", 1, 1}, RotateCase{"TwoSeventyIsFour", 3, 4},
                                         RotateCase{"BackToZero", 0, 0}),
                         [](const testing::TestParamInfo<RotateCase>& info) { return std::string(info.param.name); });

using Display = GuiTest;

TEST_F(Display, TouchDisableCallsAtOnceWithoutGreying) {
    Start();
    EXPECT_TRUE(Button(1, IDC_TOUCH_ENABLE)->isChecked());
    Mark();
    seen_.clear();
    Click(1, IDC_TOUCH_DISABLE);
    EXPECT_EQ(Status()["driver"]["touchPanel"], false);
    EXPECT_TRUE(Button(1, IDC_TOUCH_DISABLE)->isChecked());
    EXPECT_FALSE(Button(1, IDC_TOUCH_ENABLE)->isChecked());
    // Disabling neither waits nor touches the enabled state of a window, unlike enabling.
    EXPECT_TRUE(Calls({"Sleep"}).empty());
    for (auto& m : seen_) EXPECT_NE(m.message, static_cast<UINT>(WM_ENABLE));
}

// Both radio buttons are greyed from before the call until after the one-second wait.
TEST_F(Display, TouchEnableGreysBothButtonsAroundTheCallAndTheWait) {
    Start();
    // Starts from the disabled state, so the click on the other button is a real change.
    Click(1, IDC_TOUCH_DISABLE);
    Mark();
    seen_.clear();
    QElapsedTimer clock;
    clock.start();
    Click(1, IDC_TOUCH_ENABLE);
    // Click() returns only after the handler, so the elapsed time includes its wait. Only a lower
    // bound is checked, as a slow machine may take longer.
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_EQ(Status()["driver"]["touchPanel"], true);

    std::vector<std::pair<int, WPARAM>> greying;
    std::vector<int64_t> marks;
    for (auto& m : seen_)
        if (m.message == WM_ENABLE) {
            // Keeps order, target and wParam, where 0 greys a control and 1 enables it, along with
            // the trace position at that moment.
            greying.emplace_back(m.targetId, m.wParam);
            marks.push_back(m.traceMark);
        }
    EXPECT_EQ(greying, (std::vector<std::pair<int, WPARAM>>{
                           {IDC_TOUCH_ENABLE, 0}, {IDC_TOUCH_DISABLE, 0}, {IDC_TOUCH_ENABLE, 1}, {IDC_TOUCH_DISABLE, 1}}));
    ASSERT_EQ(marks.size(), 4u);
    // Zero stands for not found, which the assertions below rely on; with several matches the last
    // one counts.
    int64_t request = 0, sleep = 0;
    for (auto& r : Records()) {
        if (r.op == "DeviceIoControl" && r.args.find("0xFFFF20D4") != std::string::npos) request = r.seq;
        if (r.op == "Sleep" && r.args == "1000") sleep = r.seq;
    }
    ASSERT_GT(request, 0) << "no touch-enable request";
    ASSERT_GT(sleep, request) << "no one-second wait after it";
    // A mark is the newest trace record when the message went by.
    EXPECT_LT(marks[1], request);
    // Marks 0 and 1 are the greying, 2 and 3 the enabling, so the inner pair brackets the call and
    // the wait. Equality is allowed here because the Sleep record may still be the newest one when
    // the first button is enabled.
    EXPECT_GE(marks[2], sleep);
    EXPECT_TRUE(Button(1, IDC_TOUCH_ENABLE)->isEnabled());
    EXPECT_TRUE(Button(1, IDC_TOUCH_DISABLE)->isEnabled());
}

// What the window shows while the thread waits is what was painted before the wait: both
// radio buttons grey. The window system's copy of the window is taken from inside the wait,
// then again once the handler has returned. $NORVANE_GUI_PICTURES names a folder to keep the
// picture taken during the wait in.
TEST_F(Display, TouchEnableShowsBothButtonsGreyDuringTheWait) {
    Start();
    Click(1, IDC_TOUCH_DISABLE);
    // Finishes painting left over from the first click, so that grey captions in the picture come
    // from the second one.
    QApplication::processEvents();
    QWidget* window = Dlg().GetSafeHwnd();
    auto screenCopy = [window] {
        return window->screen()->grabWindow(window->windowHandle()->winId()).toImage();
    };
    // The darkest pixel of a button's caption as the window system has it.
    auto darkest = [window](const QImage& shot, int id) {
        auto* b = qobject_cast<QRadioButton*>(Page(1)->GetDlgItem(id)->GetSafeHwnd());
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        QRect caption = b->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, b);
        // The style gives the rectangle in the button's own coordinates, while the picture covers
        // the whole window. The same numbers then index the picture's pixels, which holds as long
        // as the screen is not scaled.
        caption.moveTopLeft(b->mapTo(window, caption.topLeft()));
        // Begins at white and keeps the minimum, because smoothed letters have many lighter edge
        // pixels and only their darkest part tells black from grey.
        int least = 255;
        for (int y = caption.top(); y <= caption.bottom(); ++y)
            for (int x = caption.left(); x <= caption.right(); ++x) least = std::min(least, qGray(shot.pixel(x, y)));
        return least;
    };
    QImage during;
    OnSleep([&](DWORD ms) {
        // Takes the first one-second wait only; shorter sleeps and later waits leave the picture
        // alone.
        if (ms == 1000 && during.isNull()) during = screenCopy();
    });
    Click(1, IDC_TOUCH_ENABLE);
    // The hook refers to locals of this test, so it is removed as soon as the click is over.
    OnSleep({});
    ASSERT_FALSE(during.isNull()) << "no one-second wait";
    // Lets the enabled buttons repaint before the second copy; otherwise it could still show them
    // grey.
    QApplication::processEvents();
    QImage after = screenCopy();
    for (int id : {IDC_TOUCH_ENABLE, IDC_TOUCH_DISABLE}) {
        SCOPED_TRACE(id);
        // Grey must stay above 100 at its darkest and black must get below 80. The gap between
        // keeps a borderline shade from passing as either.
        EXPECT_GT(darkest(during, id), 100) << "black caption while the buttons are disabled";
        EXPECT_LT(darkest(after, id), 80) << "grey caption once they are enabled again";
    }
    // Unset or empty means no picture is kept. The folder must exist already, since saving an
    // image does not create it.
    if (const char* dir = std::getenv("NORVANE_GUI_PICTURES"); dir && *dir) {
        EXPECT_TRUE(during.save(QDir(dir).filePath("12-DiplayTouchEnableWait.png")));
    }
}

}  // namespace
}  // namespace guitest
