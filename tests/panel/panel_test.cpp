// The panel: what each drawn element shows for a state of the unit, what the panel saw happen
// between reads, the unit's own controls, and the panel following other processes live: a call
// of the console, the unit removed and made again underneath it.
#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QToolTip>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "PanelWindow.h"
#include "unit_fixture.h"

// Console() hands this to posix_spawn(), so the console process runs with the environment this
// process has at that moment.
extern char** environ;

namespace {

using panel::Activity;
using panel::Indicator;
using panel::PanelModel;
using panel::UnitState;
using Json = nlohmann::json;

// Compared with whole milliseconds: the nanosecond difference is divided by 1000000 first, so
// 100.9 ms counts as 100 and still passes.
constexpr int kBoundMs = 100;

// A fresh default unit's status, as the model reads it, with some parts changed.
Json FreshStatus() {
    // A static initialised by a lambda: the unit is made once, at the first call, and later calls
    // return a copy of the parsed status. The JSON is read into j before the second
    // platform_reset(), so the cached value does not depend on a unit that still exists.
    static const Json s = [] {
        nvtest::TempDir dir;
        ::setenv("NORVANE_TERMINAL", dir.path().c_str(), 1);
        nv::platform_reset();
        nv::terminal_init(dir.path(), "default", true);
        Json j = Json::parse(nv::unit_status_json());
        nv::platform_reset();
        return j;
    }();
    return s;
}

// Works on its own copy, so the cached status stays as it was. merge_patch() goes into nested
// objects member by member: {"driver":{"led":{"red":true}}} switches red and leaves green, blue
// and the rest of "driver" alone. The patch has to be an object, since any other value would
// replace the whole status. The activity stays as constructed, so a look built from this model
// shows the state and no event.
PanelModel ModelOf(const Json& patch) {
    Json s = FreshStatus();
    s.merge_patch(patch);
    PanelModel m;
    m.unit = UnitState::fromStatus(s);
    m.now = QDateTime::currentDateTime();
    return m;
}

// ---- State → what is drawn ----------------------------------------------------------------

struct LookCase {
    // Becomes the last part of the test's name through the generator at the end of the list, so it
    // must be unique within the suite and made of letters and digits, as gtest demands.
    const char* name;
    Json patch;
    std::function<void(const PanelModel&)> expect;
};

class Look : public testing::TestWithParam<LookCase> {};

// No window and no live unit are involved: the look() functions are static and turn a model into
// plain values, which the case's own lambda then checks.
TEST_P(Look, FollowsState) {
    const LookCase& c = GetParam();
    c.expect(ModelOf(c.patch));
}

using K = Indicator::Kind;

INSTANTIATE_TEST_SUITE_P(
    Elements, Look,
    testing::Values(
        LookCase{"FreshUnit", Json::object(),
                 [](const PanelModel& m) {
                     auto led = panel::LedLamp::look(m);
                     EXPECT_FALSE(led.lit);
                     EXPECT_EQ(led.caption, "LED off");
                     auto s = panel::ScreenView::look(m);
                     EXPECT_FALSE(s.absent);
                     EXPECT_TRUE(s.lit);
                     EXPECT_EQ(s.brightness, 60);  // the battery's brightness: the unit runs on battery
                     // The expected shades follow 0.75 × (1 − brightness / 100): 60 gives 0.75 ×
                     // 0.4 = 0.3, 100 gives 0 and 0 gives 0.75. A brightness of 255 has to be held
                     // at 100 first, or the same sum would come out negative.
                     EXPECT_DOUBLE_EQ(s.shade, 0.75 * 0.4);
                     EXPECT_TRUE(s.taskBar);
                     EXPECT_EQ(s.degrees, 0);
                     for (K k : {K::Wlan, K::Bluetooth, K::Scanner}) EXPECT_FALSE(Indicator::look(m, k).on);
                     for (K k : {K::Touch, K::PowerButton}) EXPECT_TRUE(Indicator::look(m, k).on);
                     EXPECT_EQ(Indicator::look(m, K::Cpu).label, "416MHZ");
                     EXPECT_FALSE(panel::VibratorView::look(m).running);
                     auto p = panel::PowerView::look(m);
                     EXPECT_FALSE(p.onAc);
                     // The first number is the one in force, taken by power source; the brackets
                     // list both. With "powerSource" patched to "ac" the same line starts with
                     // 600.
                     EXPECT_EQ(p.suspend, "Suspends after 180 s idle (battery 180 s, AC 600 s)");
                     EXPECT_EQ(panel::RestartBadge::look(m).count, 0);
                 }},
        LookCase{"LedRed", {{"driver", {{"led", {{"red", true}}}}}},
                 [](const PanelModel& m) {
                     auto l = panel::LedLamp::look(m);
                     EXPECT_TRUE(l.lit);
                     EXPECT_EQ(l.caption, "LED red");
                     // The lit channel is checked exactly and the others only against a limit, so
                     // the lamp's red need not be a pure one.
                     EXPECT_EQ(l.colour.red(), 255);
                     EXPECT_LT(l.colour.green(), 60);
                     EXPECT_LT(l.colour.blue(), 60);
                 }},
        LookCase{"LedRedAndGreenMix", {{"driver", {{"led", {{"red", true}, {"green", true}}}}}},
                 [](const PanelModel& m) {
                     auto l = panel::LedLamp::look(m);
                     EXPECT_EQ(l.caption, "LED red + green");
                     EXPECT_GT(l.colour.green(), 200);
                     EXPECT_GT(l.colour.red(), 200);
                 }},
        LookCase{"LedBlue", {{"driver", {{"led", {{"blue", true}}}}}},
                 [](const PanelModel& m) { EXPECT_EQ(panel::LedLamp::look(m).colour.blue(), 255); }},
        LookCase{"BacklightOff", {{"backlight", {{"on", false}}}},
                 [](const PanelModel& m) {
                     auto s = panel::ScreenView::look(m);
                     EXPECT_FALSE(s.lit);
                     // Darker than the 0.75 of a lit screen at brightness 0, so a backlight that
                     // is off can be told from one turned right down.
                     EXPECT_DOUBLE_EQ(s.shade, 0.9);
                     EXPECT_TRUE(s.caption.startsWith("backlight off"));
                 }},
        LookCase{"FullBrightness", {{"backlight", {{"appliedBrightness", 100}}}},
                 [](const PanelModel& m) { EXPECT_DOUBLE_EQ(panel::ScreenView::look(m).shade, 0.0); }},
        LookCase{"BrightnessAboveScaleIsFull", {{"backlight", {{"appliedBrightness", 255}}}},
                 [](const PanelModel& m) { EXPECT_DOUBLE_EQ(panel::ScreenView::look(m).shade, 0.0); }},
        LookCase{"NoBrightness", {{"backlight", {{"appliedBrightness", 0}}}},
                 [](const PanelModel& m) { EXPECT_DOUBLE_EQ(panel::ScreenView::look(m).shade, 0.75); }},
        LookCase{"OnAcPower", {{"powerSource", "ac"}, {"backlight", {{"appliedBrightness", 80}}}},
                 [](const PanelModel& m) {
                     // The patch has to set the applied brightness along with the source, because
                     // nothing recomputes a status that is only JSON. The time-out of 120 was not
                     // patched: PowerView picks it from the AC values once the source is "ac".
                     auto p = panel::PowerView::look(m);
                     EXPECT_TRUE(p.onAc);
                     EXPECT_EQ(p.source, "On external power (AC)");
                     EXPECT_EQ(p.backlight, "Backlight 80, off after 120 (battery 60, AC 80)");
                     EXPECT_EQ(p.suspend, "Suspends after 600 s idle (battery 180 s, AC 600 s)");
                     EXPECT_TRUE(panel::ScreenView::look(m).caption.contains("on AC"));
                 }},
        LookCase{"BacklightAlwaysOnBattery", {{"backlight", {{"batteryTimeout", 0}}}},
                 [](const PanelModel& m) {
                     // A time-out of 0 means that the light stays on. The unit is on battery here,
                     // so it is the battery's 0 that decides and the AC time-out plays no part.
                     EXPECT_EQ(panel::PowerView::look(m).backlight, "Backlight 60, always on (battery 60, AC 80)");
                 }},
        LookCase{"Rotated270", {{"display", {{"orientation", 4}, {"degrees", 270}}}},
                 [](const PanelModel& m) { EXPECT_EQ(panel::ScreenView::look(m).degrees, 270); }},
        LookCase{"TaskBarHides", {{"taskBar", {{"autoHide", true}}}},
                 [](const PanelModel& m) { EXPECT_FALSE(panel::ScreenView::look(m).taskBar); }},
        LookCase{"RadiosAndScannerOn", {{"driver", {{"wlanPower", true}, {"btPower", true}, {"scannerPower", true}}}},
                 [](const PanelModel& m) {
                     for (K k : {K::Wlan, K::Bluetooth, K::Scanner}) EXPECT_TRUE(Indicator::look(m, k).on);
                 }},
        LookCase{"TouchAndPowerKeyDisabled", {{"driver", {{"touchPanel", false}, {"powerButton", false}}}},
                 [](const PanelModel& m) {
                     EXPECT_FALSE(Indicator::look(m, K::Touch).on);
                     EXPECT_FALSE(Indicator::look(m, K::PowerButton).on);
                     EXPECT_FALSE(panel::ScreenView::look(m).touch);
                 }},
        LookCase{"CpuModes", {{"driver", {{"ipmMode", 3}}}},
                 [](const PanelModel& m) { EXPECT_EQ(Indicator::look(m, K::Cpu).label, "624MHZ"); }},
        LookCase{"CpuModeBeyondLabels", {{"driver", {{"ipmMode", 7}}}},
                 [](const PanelModel& m) { EXPECT_EQ(Indicator::look(m, K::Cpu).label, "mode 7"); }},
        LookCase{"VibratorOn", {{"driver", {{"vibratorPower", true}}}},
                 [](const PanelModel& m) { EXPECT_TRUE(panel::VibratorView::look(m).running); }},
        LookCase{"Restarted", {{"restarts", {{"count", 2}, {"lastCause", "warm boot"}}}},
                 [](const PanelModel& m) {
                     auto r = panel::RestartBadge::look(m);
                     EXPECT_EQ(r.count, 2);
                     EXPECT_EQ(r.cause, "warm boot");
                     EXPECT_FALSE(r.flash);  // a count read at start is no restart seen
                 }},
        LookCase{"UnitBeingMade", {{"profile", ""}},
                 [](const PanelModel& m) {
                     // An empty profile alone marks the unit as not ready. All other values in
                     // this status are still those of a complete unit, yet the looks must hold
                     // them back and show absence instead.
                     auto s = panel::ScreenView::look(m);
                     EXPECT_TRUE(s.absent);
                     EXPECT_EQ(s.caption, "the unit is being made");
                     EXPECT_EQ(panel::LedLamp::look(m).caption, "LED —");
                     EXPECT_TRUE(panel::PowerView::look(m).absent);
                 }}),
    [](const testing::TestParamInfo<LookCase>& i) { return std::string(i.param.name); });

// ---- What the panel saw happen between reads ----------------------------------------------

struct Step {
    // Steps must stand in ascending order of this time, as the test goes through them with an
    // index that only moves forward. Each patch is laid over the fresh status and not over the
    // step before, so it has to name everything that differs from a fresh unit at that moment.
    int atMs;      // since the start of the case
    Json patch;    // the state read then (null: no read, only the clock moves)
    bool remade = false;
};
// A moment at which the activity is questioned. The lambda gets that moment as its clock, so it
// can ask about a time at which nothing was read, such as 1600 ms in OneBlink. These must ascend
// as well.
struct Seen {
    int atMs;
    std::function<void(const Activity&, const QDateTime&)> expect;
};
struct ActivityCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Seen> seen;
};

class Happened : public testing::TestWithParam<ActivityCase> {};

TEST_P(Happened, BetweenReads) {
    const ActivityCase& c = GetParam();
    // Only the base for the offsets: the clock is passed in as a value, so a case that spans 3330
    // ms runs without waiting.
    QDateTime t0 = QDateTime::currentDateTime();
    // The first step is compared with a fresh unit, whose LED is off and whose restart count is 0.
    // That is why Red(true) at 0 ms already counts as a switch and a restart count of 1 as a
    // restart.
    UnitState before = ModelOf(Json::object()).unit;
    Activity a;
    size_t next = 0;
    for (const Seen& s : c.seen) {
        // A step at the same millisecond as the look is applied first. In OneBlink the look at 800
        // therefore already includes the switch to off at 800.
        while (next < c.steps.size() && c.steps[next].atMs <= s.atMs) {
            UnitState after = ModelOf(c.steps[next].patch).unit;
            // The activity is given both states and finds the changes by comparing them, so before
            // has to move on to after once the call is done. Otherwise the next step would report
            // the same change again.
            a.update(before, after, c.steps[next].remade, t0.addMSecs(c.steps[next].atMs));
            before = after;
            ++next;
        }
        SCOPED_TRACE(testing::Message() << "at " << s.atMs << " ms");
        s.expect(a, t0.addMSecs(s.atMs));
    }
}

// The doubled braces matter: nlohmann reads a list of pairs that begin with a string as an object,
// while {"red", on} by itself would be an array of two values.
Json Red(bool on) { return {{"driver", {{"led", {{"red", on}}}}}}; }

INSTANTIATE_TEST_SUITE_P(
    Panel, Happened,
    testing::Values(
        // One blink: on, 800 ms, off, 800 ms until the call returns. The label says blinking
        // from the second switch until the off phase has run out, and not 100 ms longer.
        ActivityCase{"OneBlink",
                     {{0, Red(true)}, {800, Red(false)}},
                     {{0, [](const Activity& a, const QDateTime& t) { EXPECT_FALSE(a.blinking(0, t)); }},
                      {800,
                       [](const Activity& a, const QDateTime& t) {
                           EXPECT_TRUE(a.blinking(0, t));
                           // The blink still counts at kBlinkEndMs after its last switch and is
                           // over one millisecond later, hence the + 1. The restart flash differs:
                           // it is already over at kRestartFlashMs itself, so its expiry has no
                           // such extra.
                           EXPECT_EQ(a.nextExpiry(t), t.addMSecs(panel::kBlinkEndMs + 1)) << "the label's end is timed";
                       }},
                      {1600, [](const Activity& a, const QDateTime& t) { EXPECT_TRUE(a.blinking(0, t)); }},
                      {1701,
                       [](const Activity& a, const QDateTime& t) {
                           EXPECT_FALSE(a.blinking(0, t));
                           EXPECT_FALSE(a.blinking(1, t));
                           // An invalid time means that nothing is running any more, so there is
                           // no further moment at which the picture would have to change by
                           // itself. At 1701 the last switch, at 800, is 901 ms back.
                           EXPECT_FALSE(a.nextExpiry(t).isValid());
                       }}}},
        // Two blinks one after the other are one blinking run, without a gap in the label.
        ActivityCase{"BlinksInARow",
                     {{0, Red(true)}, {800, Red(false)}, {1620, Red(true)}, {2420, Red(false)}},
                     {{1610, [](const Activity& a, const QDateTime& t) { EXPECT_TRUE(a.blinking(0, t)); }},
                      {2000, [](const Activity& a, const QDateTime& t) { EXPECT_TRUE(a.blinking(0, t)); }},
                      {3220, [](const Activity& a, const QDateTime& t) { EXPECT_TRUE(a.blinking(0, t)); }},
                      {3330, [](const Activity& a, const QDateTime& t) { EXPECT_FALSE(a.blinking(0, t)); }}}},
        ActivityCase{"SteadyLightIsNoBlink",
                     {{0, Red(true)}, {3000, Red(true)}},
                     {{3000, [](const Activity& a, const QDateTime& t) { EXPECT_FALSE(a.blinking(0, t)); }}}},
        // A timed vibration of 2 (the unit's own units) is drawn for the shortest visible pulse.
        ActivityCase{"TimedVibration",
                     {{0, {{"driver", {{"vibratorTimed", {{"count", 1}, {"lastDuration", 2}}}}}}}},
                     {{0, [](const Activity& a, const QDateTime& t) { EXPECT_TRUE(a.vibrating(t)); }},
                      {panel::kMinPulseMs - 1, [](const Activity& a, const QDateTime& t) { EXPECT_TRUE(a.vibrating(t)); }},
                      {panel::kMinPulseMs + 1, [](const Activity& a, const QDateTime& t) {
                           EXPECT_FALSE(a.vibrating(t));
                           EXPECT_FALSE(a.nextExpiry(t).isValid());
                       }}}},
        ActivityCase{"Restart",
                     {{0, {{"restarts", {{"count", 1}, {"lastCause", "reset button"}}}}}},
                     {{0,
                       [](const Activity& a, const QDateTime& t) {
                           EXPECT_TRUE(a.restartFlash(t));
                           EXPECT_EQ(a.nextExpiry(t), t.addMSecs(panel::kRestartFlashMs));
                       }},
                      {panel::kRestartFlashMs, [](const Activity& a, const QDateTime& t) { EXPECT_FALSE(a.restartFlash(t)); }}}},
        // A unit made again starts afresh: its restart count may be lower, its LED another;
        // neither is a restart or a blink of the unit.
        ActivityCase{"RemadeUnitCarriesNothingOver",
                     {{0, Red(true)}, {100, {{"restarts", {{"count", 3}}}}}, {200, Red(false), true}},
                     {{200, [](const Activity& a, const QDateTime& t) {
                           // There is something to lose here. The step at 100 leaves out red, so
                           // the LED goes off, a second switch within 100 ms, and the restart
                           // count goes from 0 to 3. Both would still be running at 200 had the
                           // step not been marked as remade.
                           EXPECT_FALSE(a.blinking(0, t));
                           EXPECT_FALSE(a.restartFlash(t));
                           EXPECT_EQ(a.remadeAt, t);
                       }}}}),
    [](const testing::TestParamInfo<ActivityCase>& i) { return std::string(i.param.name); });

// ---- The window on a live unit ------------------------------------------------------------

class PanelTest : public nvtest::UnitTest {
protected:
    // The base class goes first, because the window is built on dir_. The window has to be exposed
    // before a test starts, since paint events are part of what is tested; if the wait fails,
    // gtest skips the test's body.
    void SetUp() override {
        nvtest::UnitTest::SetUp();
        win_ = std::make_unique<panel::PanelWindow>(QString::fromStdString(dir_));
        win_->resize(win_->sizeHint());
        win_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win_.get()));
    }
    void TearDown() override {
        // The observer is static and outlives the test, while the lambda set by a test refers to
        // that test's local variables, which are gone by now. It has to be taken out before
        // anything can paint again, so before the window is destroyed.
        panel::Element::paintObserver = nullptr;
        win_.reset();
        nvtest::UnitTest::TearDown();
    }

    // Runs the console as another process, the event loop turning meanwhile; the moment it
    // exited, by the monotonic clock.
    qint64 Console(std::vector<std::string> args) {
        std::string exe = NORVANE_BIN_DIR "/norvane-terminal";
        // The program's path becomes args[0], as a process expects, which moves the caller's first
        // word to args[1], the one named in the failure message below.
        args.insert(args.begin(), exe);
        // These pointers lead into the strings of args, so args must not be changed from here
        // until the process has been spawned. The list ends with a null pointer, as posix_spawn()
        // requires.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Descriptor 1 is the child's standard output; its error output is left alone, so messages
        // of a failing call still reach the test log.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // Taken as soon as waitpid() reports the end, before any check, so it lies at most one
        // short turn of the event loop after the real exit. The value has a meaning only if the
        // test has started clock_ before.
        qint64 exited = clock_.nsecsElapsed();
        // A failed call is recorded but does not stop the test, because a function that returns a
        // value cannot use ASSERT.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[1];
        return exited;
    }
    // Keeps the event loop turning and returns as soon as the condition holds, so ms is a limit
    // and not a delay. The loop is needed: the panel learns of a change and repaints through
    // events, and a plain sleep would hold up both.
    bool WaitFor(const std::function<bool()>& shown, int ms = 3000) { return QTest::qWaitFor(shown, ms); }

    // A reference to the window's live model, whose contents change while the event loop turns.
    // Ask again after each wait rather than keeping a value from before it.
    const PanelModel& M() const { return win_->model(); }
    QImage Picture() const { return win_->grab().toImage(); }

    std::unique_ptr<panel::PanelWindow> win_;
    QElapsedTimer clock_;
};

// A call of the console, another process, shows in the picture within the bound: the WLAN
// icon is repainted lit no later than 100 ms after the console has exited (its call committed
// before it exited). Idle, the panel does not read the unit at all.
TEST_F(PanelTest, CallFromAnotherProcessShowsWithinTheBound) {
    // Started before the observer is set and the console is run, so the paint and the exit are
    // measured on the same clock.
    clock_.start();
    // Stands for "not painted yet". The observer writes only while this is negative, which keeps
    // the first lit paint and ignores repaints after it.
    qint64 painted = -1;
    panel::Element::paintObserver = [&](panel::Element* e) {
        if (e == win_->indicator(K::Wlan) && Indicator::look(M(), K::Wlan).on && painted < 0)
            painted = clock_.nsecsElapsed();
    };
    ASSERT_FALSE(M().unit.wlan);
    qint64 exited = Console({"call", "WLanTurnon", "1"});
    ASSERT_TRUE(WaitFor([&] { return painted >= 0; }, 2000)) << "never shown";
    // The event loop also turns while the console is running, so the icon may be painted before
    // the exit is noticed. The difference is then negative, which is within the bound.
    EXPECT_LE((painted - exited) / 1000000, kBoundMs) << "shown " << (painted - exited) / 1000000 << " ms after the call";
    // The call's trace records may travel in a later commit of the console than the change.
    EXPECT_TRUE(WaitFor([&] { return M().unit.trace.join('\n').contains("DeviceIoControl"); }))
        << "the call's trace is shown";

    // Gives a read caused by the last trace commit time to finish before the count is taken.
    // Otherwise it could fall into the 400 ms that follow and look like a read without a cause.
    QTest::qWait(100);
    int reads = win_->reads();
    QTest::qWait(400);
    EXPECT_EQ(win_->reads(), reads) << "the panel read the unit while nothing changed";
}

// Every control of the unit, from the window: the power source switches the brightness in
// force, the reset restarts the unit, a key shows what the key handling starts for it, faults
// are armed and cleared.
TEST_F(PanelTest, PowerSourceAppliesThatSourcesBrightness) {
    QTest::mouseClick(win_->acButton(), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return M().unit.onAc; }));
    EXPECT_EQ(M().unit.appliedBrightness, 80);
    // Asks the unit itself and not the window's model, which shows that the click reached the unit
    // and did not merely change what the panel draws.
    auto s = Json::parse(nv::unit_status_json());
    EXPECT_EQ(s["powerSource"], "ac");
    EXPECT_EQ(s["backlight"]["appliedBrightness"], 80);
    EXPECT_EQ(s["backlight"]["alwaysOn"], false) << "AC time-out 120";
    QTest::mouseClick(win_->batteryButton(), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !M().unit.onAc; }));
    EXPECT_EQ(M().unit.appliedBrightness, 60);
    // An unknown name is refused with an exception; the panel's buttons offer just the two
    // sources.
    EXPECT_THROW(nv::set_power_source("solar"), std::invalid_argument);
}

TEST_F(PanelTest, ResetRestartsTheUnit) {
    QTest::mouseClick(win_->restartButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return M().unit.restarts == 1; }));
    EXPECT_EQ(M().unit.lastRestart, "reset button");
    // The panel saw the count go from 0 to 1, so the restart flashes, unlike a count that was
    // already there at the first read. Badge and screen flash for the same event.
    EXPECT_TRUE(panel::RestartBadge::look(M()).flash);
    EXPECT_TRUE(panel::ScreenView::look(M()).flash);
    // The flash ends by itself.
    EXPECT_TRUE(WaitFor([&] { return !panel::RestartBadge::look(M()).flash; }, 2000));
}

// Writes one key's assignment to the registry, which by itself changes nothing in what the key
// does: the key handling reads the table when its event is set. ASSERT in a helper like this
// leaves only the helper, so the calling test goes on.
void Assign(const char16_t* key, const std::u16string& data) {
    HKEY k = nullptr;
    std::u16string path = std::u16string(u"ControlPanel\\Keybd\\") + key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 1, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    // The length is in bytes: two for each char16_t, without a closing null. "##" is stored as 4
    // bytes and the empty string as 0, which is still a value that is present.
    RegSetValueExW(k, u"UserAssignApplication", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size() * 2));
    RegCloseKey(k);
}

TEST_F(PanelTest, KeyShowsWhatTheKeyHandlingStarts) {
    Assign(u"App1", u"\\Windows\\pWord.exe");
    Assign(u"SCAN", u"##");
    Assign(u"App2", u"$$");
    Assign(u"ESC", u"");
    // Written but not yet read by the key handling: the key does what it did before.
    Assign(u"App3", u"\\Windows\\other.exe");
    // Gives the panel time to react to the registry writes, so that the check below shows that a
    // write alone does not change App3.
    QTest::qWait(50);
    win_->keys()->press("App3");
    EXPECT_EQ(win_->keyResult()->text(), "App3 does its default function: the unit leaves the key to the system");
    // Events are shared by name, so creating one that already exists opens it. Setting it tells
    // the key handling to read the assignments again.
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"UpdateUserActionTableEvent");
    ASSERT_NE(e, nullptr);
    SetEvent(e);
    CloseHandle(e);
    // Five keys were assigned above, App1, SCAN, App2, ESC and App3, so a count of 5 means that
    // all of them have been read, the empty one of ESC included.
    ASSERT_TRUE(WaitFor([&] { return M().unit.keys.size() == 5; }));
    // The first five rows are the assigned keys: a path starts a program, "##" switches the key
    // off, "$$" starts the scan, and an empty text gives the default just as no assignment does.
    // The others show that the default differs from key to key.
    struct {
        const char* key;
        const char* shown;
    } rows[] = {
        {"App1", "App1 starts \\Windows\\pWord.exe"},
        {"SCAN", "SCAN does nothing (no function)"},
        {"App2", "App2 starts the bar-code scan"},
        {"ESC", "ESC does its default function: the unit sends Escape to the program in front"},
        {"App3", "App3 starts \\Windows\\other.exe"},
        // Never assigned: what the key does on the unit by itself.
        {"CALIB", "CALIB does its default function: the unit starts the touch panel calibration"},
        {"BRIGHT-", "BRIGHT- does its default function: the unit lowers the backlight brightness one step"},
        {"WLAN", "WLAN does its default function: the unit switches the wireless LAN on or off"},
        {"App11", "App11 does its default function: the unit leaves the key to the system"},
    };
    for (auto& r : rows) {
        win_->keys()->press(r.key);
        EXPECT_EQ(win_->keyResult()->text(), r.shown) << r.key;
    }
    // A click on the drawn key presses it.
    int app1 = static_cast<int>(panel::KeyPad::keyNames().indexOf("App1"));
    // indexOf() gives -1 for an unknown name, which would be no valid index for keyRect() below.
    ASSERT_GE(app1, 0);
    // Puts another text in the result first, so the App1 line checked below can only come from the
    // click.
    win_->keys()->press("ESC");
    QTest::mouseClick(win_->keys(), Qt::LeftButton, {}, win_->keys()->keyRect(app1).center());
    EXPECT_EQ(win_->keyResult()->text(), "App1 starts \\Windows\\pWord.exe");
}

TEST_F(PanelTest, FaultsArmAndClear) {
    win_->faultKind()->setCurrentText("ioctl");
    EXPECT_EQ(win_->faultTarget()->text(), "0xFFFF2000") << "the kind's example is filled in";
    // The unit reports this choice as -1 remaining, which is checked further down; 0 is just how
    // the spin box expresses it.
    win_->faultCount()->setValue(0);  // always
    QTest::mouseClick(win_->armButton(), Qt::LeftButton);
    // Changing the kind also replaces the target, which is why the second fault is armed with
    // "mis1:" although the test never types it.
    win_->faultKind()->setCurrentText("driver");
    win_->faultCount()->setValue(2);
    QTest::mouseClick(win_->armButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return win_->faultList()->count() == 2; }));
    auto faults = nv::fault_list();
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].kind, "ioctl");
    EXPECT_EQ(faults[0].remaining, -1);
    EXPECT_EQ(faults[1].kind, "driver");
    EXPECT_EQ(faults[1].target, "mis1:");
    EXPECT_EQ(faults[1].remaining, 2);
    EXPECT_TRUE(win_->faultList()->item(0)->text().contains("always"));

    // An empty target arms nothing and says why.
    win_->faultTarget()->clear();
    QTest::mouseClick(win_->armButton(), Qt::LeftButton);
    EXPECT_EQ(nv::fault_list().size(), 2u);
    EXPECT_TRUE(win_->banner()->text().startsWith("Give what the fault strikes"));

    // Clear acts on the selected row, and the rows stand in the unit's order. Row 0 is thus the
    // ioctl fault, and the driver fault must be the one that is left.
    win_->faultList()->setCurrentRow(0);
    QTest::mouseClick(win_->clearButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return win_->faultList()->count() == 1; }));
    EXPECT_EQ(nv::fault_list().at(0).kind, "driver");
    QTest::mouseClick(win_->clearAllButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return win_->faultList()->count() == 0; }));
    EXPECT_TRUE(nv::fault_list().empty());
}

// A fault that strikes is told, and the armed list shows what is left of it; a fault the panel
// clears is not told as struck.
TEST_F(PanelTest, StruckFaultIsToldAndTheListFollows) {
    win_->faultKind()->setCurrentText("driver");
    win_->faultCount()->setValue(2);
    QTest::mouseClick(win_->armButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return win_->faultList()->count() == 1; }));
    EXPECT_TRUE(win_->faultNews()->text().isEmpty());
    // Opens the driver from within the test's own process and tells whether that worked, closing
    // the handle at once so that the next attempt starts clean. The fault was armed for "mis1:"
    // and strikes "MIS1:", so case does not matter in the match.
    auto openDriver = [] {
        HANDLE h = CreateFileW(u"MIS1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return h != INVALID_HANDLE_VALUE;
    };
    EXPECT_FALSE(openDriver()) << "the fault strikes";
    // The count is tested first because item(0) is null on an empty list. The fault was armed for
    // 2: the first open leaves 1, shown as "once more", the second leaves none and the row goes,
    // and the third open succeeds.
    ASSERT_TRUE(WaitFor([&] { return win_->faultList()->count() == 1 && win_->faultList()->item(0)->text().contains("once more"); }))
        << win_->faultList()->item(0)->text().toStdString();
    EXPECT_TRUE(win_->faultNews()->text().contains("driver mis1: struck (1 left).")) << win_->faultNews()->text().toStdString();
    EXPECT_FALSE(openDriver());
    ASSERT_TRUE(WaitFor([&] { return win_->faultList()->count() == 0; }));
    EXPECT_TRUE(win_->faultNews()->text().contains("driver mis1: struck its last time and is disarmed."))
        << win_->faultNews()->text().toStdString();
    EXPECT_TRUE(openDriver()) << "disarmed";

    win_->faultKind()->setCurrentText("ioctl");
    win_->faultCount()->setValue(1);
    QTest::mouseClick(win_->armButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return win_->faultList()->count() == 1; }));
    // A row vanishes from the list both when a fault is used up and when it is cleared. Keeping
    // the text from before the clearing shows that the panel tells the two apart.
    QString told = win_->faultNews()->text();
    win_->faultList()->setCurrentRow(0);
    QTest::mouseClick(win_->clearButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return win_->faultList()->count() == 0; }));
    EXPECT_EQ(win_->faultNews()->text(), told) << "a cleared fault did not strike";
}

// Every kind of the list comes with a target filled in that the unit accepts.
TEST_F(PanelTest, EveryFaultKindArmsWithItsExample) {
    for (const std::string& kind : nv::fault_kinds()) {
        SCOPED_TRACE(kind);
        win_->faultKind()->setCurrentText(QString::fromStdString(kind));
        // setCurrentText() does nothing if the list has no such entry, so a kind missing from the
        // combo box would otherwise be tested with the previous one.
        ASSERT_EQ(win_->faultKind()->currentText().toStdString(), kind);
        EXPECT_FALSE(win_->faultTarget()->text().isEmpty());
        size_t before = nv::fault_list().size();
        QTest::mouseClick(win_->armButton(), Qt::LeftButton);
        // Read straight after the click, without a wait: arming takes effect within the click
        // itself. Nothing is cleared between kinds, so the list grows by one each time and the new
        // fault stands last.
        auto faults = nv::fault_list();
        ASSERT_EQ(faults.size(), before + 1) << win_->banner()->text().toStdString();
        EXPECT_EQ(faults.back().kind, kind);
    }
    EXPECT_TRUE(WaitFor([&] { return win_->faultList()->count() == static_cast<int>(nv::fault_kinds().size()); }));
}

// The unit made again underneath the panel shows the new unit, never the old values; a unit
// removed shows as missing and comes back when it is made.
TEST_F(PanelTest, UnitRemadeUnderneathShowsTheNewUnit) {
    // Sets a value that a fresh unit does not have. Only after the panel has shown it can its
    // disappearance below prove that the old state was dropped.
    Console({"call", "WLanTurnon", "1"});
    ASSERT_TRUE(WaitFor([&] { return M().unit.wlan; }));
    Console({"init", "--force", "--profile", "usi"});
    ASSERT_TRUE(WaitFor([&] { return M().activity.remadeAt.isValid(); }));
    EXPECT_TRUE(WaitFor([&] { return M().present() && !M().unit.wlan; }));
    EXPECT_TRUE(M().unit.trace.isEmpty()) << "the old unit's trace";
    EXPECT_EQ(M().unit.profile, "usi");
    EXPECT_TRUE(win_->banner()->text().contains("Made again"));
    // And it follows the new unit.
    Console({"call", "BTTurnon", "1"});
    EXPECT_TRUE(WaitFor([&] { return M().unit.bluetooth; }));
}

TEST_F(PanelTest, UnitRemovedShowsMissingThenComesBack) {
    Console({"call", "ScanLEDTurnOn", "0", "1"});
    ASSERT_TRUE(WaitFor([&] { return M().unit.ledRed; }));
    // Armed through the unit's interface rather than the window, so that a row is in the list when
    // the unit vanishes. The row then goes without a strike, and no news may be told.
    nv::fault_add("ioctl", "0xFFFF2000", 1, 0);
    ASSERT_TRUE(WaitFor([&] { return win_->faultList()->count() == 1; }));
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(WaitFor([&] { return M().unit.presence == UnitState::Presence::Missing; }));
    EXPECT_TRUE(win_->faultNews()->text().isEmpty()) << "a fault gone with its unit did not strike";
    // The last state read had red lit. A missing unit must fall back to unlit values instead of
    // keeping what was last known.
    EXPECT_FALSE(M().unit.ledRed);
    EXPECT_TRUE(panel::ScreenView::look(M()).absent);
    EXPECT_EQ(panel::LedLamp::look(M()).caption, "LED —");
    EXPECT_FALSE(win_->restartButton()->isEnabled());
    EXPECT_FALSE(win_->acButton()->isChecked() || win_->batteryButton()->isChecked()) << "a power source of no unit";
    EXPECT_TRUE(win_->banner()->text().startsWith("No unit at"));
    // The folder is gone with it: the unit is found when it is made there again.
    Console({"init"});
    // The folder was deleted and has been created anew, so the panel has to notice one that did
    // not exist when it lost the unit.
    EXPECT_TRUE(WaitFor([&] { return M().present(); }));
    EXPECT_FALSE(M().unit.ledRed);
    EXPECT_TRUE(win_->restartButton()->isEnabled());
}

// ---- Pixels -------------------------------------------------------------------------------

int Luma(const QImage& img, const QRect& r) {
    // The mean grey of every second pixel in both directions, a quarter of the area, which is
    // enough to compare two pictures. QRect's bottom() and right() lie inside the rectangle, hence
    // the <= in the loops. An empty rectangle gives 0 rather than a division by zero.
    qint64 sum = 0, n = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) {
            sum += qGray(img.pixel(x, y));
            ++n;
        }
    return n ? static_cast<int>(sum / n) : 0;
}

TEST_F(PanelTest, PixelsFollowTheState) {
    auto ledPixel = [&] {
        QImage img = win_->led()->grab().toImage();
        // 12 px from the left at half the height is inside the lamp. The offset is in widget units
        // and has to be scaled to the image's pixels, whereas height() is already in pixels.
        return img.pixelColor(12 * img.devicePixelRatio(), img.height() / 2);
    };
    auto screenLuma = [&] {
        QImage img = win_->screen()->grab().toImage();
        // Drawn in by 6 px on each side, so that the edge of the glass does not count towards the
        // brightness.
        return Luma(img, win_->screen()->screenRect().adjusted(6, 6, -6, -6));
    };
    QColor off = ledPixel();
    EXPECT_LT(off.red(), 80) << "an LED that is off is dark";
    Console({"call", "ScanLEDTurnOn", "0", "1"});
    ASSERT_TRUE(WaitFor([&] { return M().unit.ledRed; }));
    QColor red = ledPixel();
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 80);

    // Must be taken before the light is switched off: it is the reference for both comparisons, at
    // the battery's brightness of 60.
    int lit = screenLuma();
    Console({"call", "BacklightTurnOn", "0"});
    ASSERT_TRUE(WaitFor([&] { return !M().unit.backlightOn; }));
    int dark = screenLuma();
    // The shades are 0.3 at brightness 60 and 0.9 with the light off, so a factor of three leaves
    // room for what else is drawn on the glass.
    EXPECT_LT(dark * 3, lit) << "lit " << lit << ", off " << dark;
    Console({"call", "BacklightTurnOn", "1"});
    Console({"call", "SetBacklightValues", "80", "100"});
    // Waiting for the second call covers the first as well, since Console() returns only after its
    // process has ended: a state with brightness 100 already has the light on again.
    ASSERT_TRUE(WaitFor([&] { return M().unit.appliedBrightness == 100; }));
    EXPECT_GT(screenLuma(), lit) << "brighter at 100 than at 60";

    // The task bar lies along the bottom of what the screen shows; turned by 180 degrees it is
    // at the top of the glass.
    auto barAt = [&](bool top) {
        QImage img = win_->screen()->grab().toImage();
        QRect s = win_->screen()->screenRect();
        // Samples one pixel in the middle of the width, 4 px inside the chosen edge, where the bar
        // lies when it is on that side.
        QColor c = img.pixelColor(s.center().x(), top ? s.top() + 4 : s.bottom() - 4);
        return c.red() > 150 && std::abs(c.red() - c.blue()) < 20;  // the bar's light grey
    };
    EXPECT_TRUE(barAt(false));
    EXPECT_FALSE(barAt(true));
    Console({"call", "DisplayRotate", "2"});
    ASSERT_TRUE(WaitFor([&] { return M().unit.degrees == 180; }));
    EXPECT_TRUE(barAt(true));
    EXPECT_FALSE(barAt(false));
    Console({"call", "HideTaskBar", "1"});
    ASSERT_TRUE(WaitFor([&] { return M().unit.taskBarAutoHide; }));
    // Looks at the top, where the bar was just seen with the display still turned by 180 degrees.
    EXPECT_FALSE(barAt(true));

    // Turned sideways, the touch ring is drawn where the marks put it, in the touch colour.
    Console({"call", "DisplayRotate", "4"});
    ASSERT_TRUE(WaitFor([&] { return M().unit.degrees == 270; }));
    QImage img = win_->screen()->grab().toImage();
    // Asks the same function that lays out the marks, so the search area moves with the layout
    // instead of repeating its numbers here.
    QRectF ring = panel::ScreenView::marks(win_->screen()->screenRect(), 270).touch;
    int green = 0;
    for (int y = static_cast<int>(ring.top()); y <= ring.bottom(); ++y)
        for (int x = static_cast<int>(ring.left()); x <= ring.right(); ++x) {
            QColor c = img.pixelColor(QPoint(x, y) * img.devicePixelRatio());
            if (c.green() > 150 && c.red() < 140 && c.blue() < 160) ++green;
        }
    EXPECT_GT(green, 5) << "the ring at " << ring.x() << "," << ring.y();
}

// The touch ring keeps to the top right corner of what the screen shows, clear of the task bar
// and its "task bar hides" words at every orientation.
TEST(ScreenMarks, TouchRingKeepsOffTheTaskBar) {
    // Neither square nor at the origin, so a layout that mixes up width and height or forgets the
    // offset would leave the glass at 90 or 270 degrees.
    const QRect glass(10, 2, 174, 232);
    for (int degrees : {0, 90, 180, 270}) {
        SCOPED_TRACE(degrees);
        panel::ScreenView::Marks m = panel::ScreenView::marks(glass, degrees);
        EXPECT_FALSE(m.touch.intersects(m.taskBar));
        // One pixel of play on each side for positions that are not whole pixels.
        EXPECT_TRUE(QRectF(glass).adjusted(-1, -1, 1, 1).contains(m.touch));
        EXPECT_TRUE(QRectF(glass).adjusted(-1, -1, 1, 1).contains(m.taskBar));
    }
}

// The window opens at a size that leaves room for the program (370 px wide) beside it on a
// 1024×768 screen, and may be made as small as its minimum: at both every part of the unit
// keeps its own size within the window and the lit LED is drawn.
TEST_F(PanelTest, EveryPartShowsAtTheDefaultSizeAndAtTheMinimum) {
    const QSize def = win_->sizeHint(), least = win_->minimumSizeHint();
    // 1024 − 370 leaves 654 px for the width, and the next line leaves 768 − 60 = 708 px for the
    // height.
    EXPECT_LE(def.width(), 1024 - 370);
    EXPECT_LE(def.height(), 768 - 60) << "room for a title bar and a task bar";
    EXPECT_TRUE(least.width() <= def.width() && least.height() <= def.height());
    Console({"call", "ScanLEDTurnOn", "0", "1"});
    ASSERT_TRUE(WaitFor([&] { return M().unit.ledRed; }));
    const char* const names[] = {"default", "minimum"};
    int n = 0;
    for (QSize size : {def, least}) {
        // The index moves on here, so further down names[n - 1] is the name of the size being
        // tested.
        SCOPED_TRACE(names[n++]);
        win_->resize(size);
        QTest::qWait(30);
        // A window cannot be made smaller than its minimum; if it had refused the size, the checks
        // below would be testing another one.
        ASSERT_EQ(win_->size(), size);
        std::vector<QWidget*> parts = {win_->led(), win_->screen(), win_->keys(), win_->power(), win_->restarts(),
                                       win_->vibrator(), win_->keyResult(), win_->traceView(), win_->faultList()};
        for (K k : {K::Wlan, K::Bluetooth, K::Scanner, K::Touch, K::PowerButton, K::Cpu}) parts.push_back(win_->indicator(k));
        for (QWidget* part : parts) {
            SCOPED_TRACE(part->metaObject()->className());
            // Brings the part's own rectangle into the window's coordinates, as a part may sit
            // several widgets deep.
            QRect at(part->mapTo(win_.get(), QPoint(0, 0)), part->size());
            EXPECT_TRUE(win_->rect().contains(at)) << "cut off by the window's edge";
            // A layout short of room can squeeze a widget below its minimum hint while it still
            // lies within the window, so being inside is not enough.
            EXPECT_GE(part->height(), part->minimumSizeHint().height());
            EXPECT_GE(part->width(), part->minimumSizeHint().width());
        }
        QImage img = Picture();
        QPoint lamp = win_->led()->mapTo(win_.get(), QPoint(12, win_->led()->height() / 2));
        QColor c = img.pixelColor(lamp * img.devicePixelRatio());
        EXPECT_GT(c.red(), 200) << "the LED is drawn lit";
        EXPECT_LT(c.green(), 80);
        // Pictures are written only when this variable names a folder; an ordinary run leaves no
        // files behind. With the folder "out" the first one is out/panel-default-1024x768.png.
        if (const char* out = std::getenv("NORVANE_PANEL_PICTURES")) {
            // The panel beside the program on a 1024×768 screen, for the documentation.
            QImage screen(1024, 768, QImage::Format_RGB32);
            screen.fill(QColor(0, 90, 110));
            QPainter p(&screen);
            p.drawImage(0, 0, QImage(NORVANE_SOURCE_DIR "/docs/screenshots/01-Backlight.png"));
            p.drawImage(370, 0, img);
            // The painter has to let go of the image before it is saved.
            p.end();
            screen.save(QStringLiteral("%1/panel-%2-1024x768.png").arg(out, names[n - 1]));
        }
    }
}

// The source in force stands out from the other: its words in its icon's colour.
TEST_F(PanelTest, PowerSourceInForceStandsOut) {
    // Counts the pixels whose three channels each lie within 40 of the wanted colour, so that the
    // soft edges of letters and icons count too.
    auto pixels = [](QWidget* w, QColor want) {
        QImage img = w->grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                QColor c = img.pixelColor(x, y);
                if (std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
                    std::abs(c.blue() - want.blue()) < 40)
                    ++n;
            }
        return n;
    };
    const QColor batteryInk(80, 200, 120), acInk(240, 200, 80);
    EXPECT_GT(pixels(win_->batteryButton(), batteryInk), 10);
    // Exactly none, not merely fewer: the colour of a source may not appear on its button while
    // the other one is in force. After the click the two counts must change places.
    EXPECT_EQ(pixels(win_->acButton(), acInk), 0);
    QTest::mouseClick(win_->acButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return M().unit.onAc; }));
    EXPECT_GT(pixels(win_->acButton(), acInk), 10);
    EXPECT_EQ(pixels(win_->batteryButton(), batteryInk), 0);
}

// What is cut short reads whole: the last restart's cause, a long trace line; the dropped list
// of fault kinds is as dark as the window.
TEST_F(PanelTest, CutTextReadsWholeAndTheFaultKindsAreDark) {
    Console({"call", "WarmBoot"});
    ASSERT_TRUE(WaitFor([&] { return M().unit.restarts == 1; }));
    EXPECT_EQ(win_->restarts()->toolTip(), "last: " + M().unit.lastRestart);
    // Without this the comparison above would also hold for an empty cause, with a tool tip that
    // reads just "last: ".
    EXPECT_FALSE(M().unit.lastRestart.isEmpty());

    auto* trace = win_->traceView();
    ASSERT_TRUE(WaitFor([&] { return !M().unit.trace.isEmpty(); }));
    EXPECT_EQ(trace->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QString longest;
    for (const QString& line : M().unit.trace)
        if (line.size() > longest.size()) longest = line;
    // The longest line was chosen by its number of characters; this checks in pixels that it
    // really does not fit, since otherwise the tool tip would have nothing to prove.
    ASSERT_GT(trace->fontMetrics().horizontalAdvance(longest), trace->viewport()->width()) << "a line that is cut";
    // Walks down from the first line until the cursor stands in the longest one. Moving the cursor
    // also scrolls it into view, so the rectangle taken from it below lies in the visible part.
    trace->moveCursor(QTextCursor::Start);
    for (int i = 0; i < 10; ++i) {
        QTextCursor at = trace->textCursor();
        if (at.block().text() == longest) break;
        trace->moveCursor(QTextCursor::NextBlock);
    }
    QPoint pos = trace->cursorRect().center();
    pos.setX(4);
    // Sent to the viewport, which is where the text is drawn and where the mouse would be, and in
    // its coordinates. This asks for the tool tip directly, without waiting for a pointer to rest
    // there.
    QHelpEvent help(QEvent::ToolTip, pos, trace->viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(trace->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), longest);
    QToolTip::hideText();

    // The dropped list sits in a popup window of its own that has its own palette, so both the
    // list and the frame around it are checked.
    QWidget* list = win_->faultKind()->view();
    EXPECT_LT(list->palette().color(QPalette::Base).lightness(), 60);
    EXPECT_LT(list->window()->palette().color(QPalette::Window).lightness(), 60);
}

}  // namespace
