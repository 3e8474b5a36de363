// The program's shell: start, title, tab switching, closing, and the library absent.
#include <QApplication>
#include <QDir>
#include <QDialog>
#include <QImage>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <elf.h>
#include <fstream>
#include <iterator>

#include "NorvaneTest.h"
#include "gui_fixture.h"

namespace guitest {
namespace {

using Shell = GuiTest;

// Fixes the whole start sequence in one run, because the order in which the pages are created
// decides the order of the library calls checked further down. The captions are compared
// literally, "Diplay" included.
TEST_F(Shell, StartCreatesEveryPageShowsTheFirstAndReadsTheUnitInTabOrder) {
    Start();
    QTabBar* tabs = Tabs();
    QStringList captions;
    for (int i = 0; i < tabs->count(); ++i) captions << tabs->tabText(i);
    EXPECT_EQ(captions, (QStringList{"Backlight", "Diplay", "Etc", "Power", "Scanner", "SystemInfo",
                                     "SystemInfoEx", "Button", "MFGTest"}));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(Dlg().GetCurrentPage(), 0);

    // Every page is a sibling of the tab bar under this widget, so page->geometry() is in the
    // strip's coordinates and can be compared directly with the bar's height and with
    // strip->rect().
    QWidget* strip = tabs->parentWidget();
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        QWidget* page = Page(i)->GetSafeHwnd();
        // An ASSERT rather than an EXPECT, since the lines after it dereference page.
        ASSERT_NE(page, nullptr) << "page window not created";
        EXPECT_EQ(page->parentWidget(), strip);
        EXPECT_EQ(page->isVisible(), i == 0);
        // On the strip's panel, below the row of tabs.
        EXPECT_GE(page->geometry().top(), tabs->height());
        EXPECT_TRUE(strip->rect().contains(page->geometry()));
    }

    // The pages that read the unit do so while they are created, in tab order, then the title
    // asks for the model and the version; each action loads and frees the library itself.
    // The report looks its two platform libraries up as it goes (the Bluetooth entry once for
    // each of its two kinds).
    EXPECT_EQ(LookUps(), (std::vector<std::string>{"GetBacklightValues", "GetSuspendTimeout", "GetSystemInfo",
                                                    "GetAdaptersInfo", "BthReadLocalAddr", "BthReadLocalAddr",
                                                    "SetSystemInfoEx", "GetSystemInfoEx", "GetDeviceId",
                                                    "GetModelName", "GetNorvaneVer"}));
    // Each line is cut after its first ')', which drops the result that follows:
    // LoadLibraryW("norvane.dll") = ... is compared as LoadLibraryW("norvane.dll"). A line without
    // ')' would become empty, as npos + 1 wraps to 0, and so fail the comparison.
    std::vector<std::string> loads;
    for (auto& line : Calls({"LoadLibraryW"})) loads.push_back(line.substr(0, line.find(')') + 1));
    EXPECT_EQ(loads, (std::vector<std::string>{
                         "LoadLibraryW(\"norvane.dll\")", "LoadLibraryW(\"norvane.dll\")",
                         "LoadLibraryW(\"norvane.dll\")", "LoadLibraryW(\"iphlpapi.dll\")",
                         "LoadLibraryW(\"btdrt.dll\")", "LoadLibraryW(\"norvane.dll\")",
                         "LoadLibraryW(\"norvane.dll\")", "LoadLibraryW(\"norvane.dll\")"}));
    // Of the eight loads above, six are of norvane.dll and each of those must be paired with a
    // free; the other two are iphlpapi.dll and btdrt.dll, which stay open.
    EXPECT_EQ(Calls({"FreeLibrary"}).size(), 6u);
    // norvane.dll is gone; the report keeps its two libraries for good.
    std::vector<std::string> modules;
    for (auto& o : nv::open_objects())
        if (o.kind == "module") modules.push_back(o.name);
    // Sorted so that the comparison does not depend on the order in which open objects are listed.
    std::sort(modules.begin(), modules.end());
    EXPECT_EQ(modules, (std::vector<std::string>{"btdrt.dll", "iphlpapi.dll"}));
}

// One outcome of the two library calls behind the title, with the title expected from it. With a
// null faultKind no fault is added and faultTarget is not read.
struct TitleCase {
    const char* name;
    const char* faultKind;  // null: no fault
    const char* faultTarget;
    const char* title;  // "$model" stands for the unit's model
    bool reported;      // a reporting failure: an assertion report in the debug configuration
};

// Takes the model from the unit's own status, so the expected title follows the unit. For a unit
// whose model is NV7200, "$model(ver:1.07.00)" becomes "NV7200(ver:1.07.00)"; a title without the
// mark, such as "NorvaneTest", comes back unchanged.
QString Expand(const char* title) {
    std::string model = nlohmann::json::parse(nv::unit_status_json())["model"].get<std::string>();
    return QString::fromUtf8(title).replace("$model", QString::fromStdString(model));
}

class Title : public GuiTest, public testing::WithParamInterface<TitleCase> {};

TEST_P(Title, FromModelAndVersion) {
    const TitleCase& c = GetParam();
    // The fault has to be in place before Start(), because the title is made during the start and
    // is not asked for again here.
    if (c.faultKind) nv::fault_add(c.faultKind, c.faultTarget, -1, 0);
    Start();
    EXPECT_EQ(Dlg().GetSafeHwnd()->windowTitle(), Expand(c.title));
    // Only reports that name the dialog's own source are counted. With the whole library missing,
    // the backlight and power pages report too, and those must not be mistaken for the title's
    // report.
    int reports = 0;
    for (auto& r : Reports()) reports += r.find("ASSERT failed: NorvaneTestDlg.cpp line ") != std::string::npos;
    EXPECT_EQ(reports, c.reported && kReports ? 1 : 0);
}

// The two calls fail differently. Without a model the title stays "NorvaneTest", and without a
// version only the "(ver:...)" part is dropped. Reporting differs as well: a missing GetModelName
// is reported, a missing GetNorvaneVer is not, and a GetModelName that is found but fails is
// silent too. The lambda turns the case name into the test's name suffix, so the names must be
// unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, Title,
    testing::Values(TitleCase{"ModelAndVersion", nullptr, nullptr, "$model(ver:1.07.00)", false},
                    TitleCase{"ModelNameFails", "oem", "0x01010004", "NorvaneTest", false},
                    TitleCase{"VersionCannotBeRead", "version", "Norvane.dll", "$model", false},
                    TitleCase{"VersionExportMissing", "export", "norvane.dll!GetNorvaneVer", "$model", false},
                    TitleCase{"ModelExportMissing", "export", "norvane.dll!GetModelName", "NorvaneTest", true},
                    TitleCase{"LibraryMissing", "module", "norvane.dll", "NorvaneTest", true}),
    [](const testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

TEST_F(Shell, SelectingATabShowsItsPageAloneAndCallsNothing) {
    Start();
    // Start() has already loaded the library several times; from this mark on, only calls made by
    // selecting tabs are counted.
    Mark();
    // The list goes forwards, back to the first tab, and then selects tab 8 twice, so choosing the
    // tab that is already current is covered as well: its page must stay shown.
    for (int tab : {3, 7, 0, 8, 8}) {
        SCOPED_TRACE(tab);
        SelectTab(tab);
        EXPECT_EQ(Dlg().GetCurrentPage(), tab);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(Page(i)->IsWindowVisible(), i == tab) << "page " << i;
    }
    // No load means no library call either, as an action loads norvane.dll itself before it uses
    // it. The pages' data therefore comes from the start, not from being shown.
    EXPECT_TRUE(Calls({"LoadLibraryW"}).empty());
}

// One way for the user to close the dialog, the tab it is done from, and what must come of it.
struct CloseCase {
    const char* name;
    int tab;
    // A plain function pointer, so the lambdas in the case table must not capture anything; they
    // get the dialog's widget as their argument.
    void (*close)(QWidget* dialog);
    INT_PTR result;
    bool pageTold;  // the current page received IDOK first
};

class Closing : public GuiTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(Closing, OkGoesToTheCurrentPageFirstCancelToNone) {
    const CloseCase& c = GetParam();
    Start();
    SelectTab(c.tab);
    // Drops the messages recorded during the start and the tab change, so that what follows
    // belongs to the closing alone.
    seen_.clear();
    c.close(Dlg().GetSafeHwnd());
    // Delivers whatever is still queued. An IDOK that had been posted instead of sent would arrive
    // here and be caught by the endResult check in the loop.
    QApplication::processEvents();

    EXPECT_EQ(Dlg().GetEndResult(), c.result);
    EXPECT_FALSE(Dlg().IsWindowVisible());
    int told = 0;
    for (auto& m : seen_) {
        // Skips the IDOK that the dialog itself receives and keeps those aimed at any other
        // window. LOWORD is needed because the high word of a WM_COMMAND wParam carries the
        // notification code, not the command id.
        if (m.message != WM_COMMAND || LOWORD(m.wParam) != IDOK || m.target == &Dlg()) continue;
        EXPECT_EQ(m.target, Page(c.tab)) << "IDOK went to another page";
        // Sent, not posted: the page handles it while the dialog has not ended yet.
        EXPECT_EQ(m.endResult, 0);
        ++told;
    }
    // Counting, rather than noting that it happened, also catches a page that is told twice.
    EXPECT_EQ(told, c.pageTold ? 1 : 0);
}

// OK is tried from tab 4 and from tab 0, so a target fixed to one page would fail one of the two.
// Escape must end the dialog exactly as the close box does, with IDCANCEL and no word to the page.
INSTANTIATE_TEST_SUITE_P(
    Cases, Closing,
    testing::Values(
        CloseCase{"CaptionOk", 4,
                  [](QWidget* d) { QTest::mouseClick(d->findChild<QToolButton*>("captionOk"), Qt::LeftButton); },
                  IDOK, true},
        CloseCase{"CaptionOkOnTheFirstTab", 0,
                  [](QWidget* d) { QTest::mouseClick(d->findChild<QToolButton*>("captionOk"), Qt::LeftButton); },
                  IDOK, true},
        CloseCase{"CloseBox", 4,
                  [](QWidget* d) { QTest::mouseClick(d->findChild<QToolButton*>("captionClose"), Qt::LeftButton); },
                  IDCANCEL, false},
        CloseCase{"EscapeKey", 2, [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }, IDCANCEL, false}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(Shell, InitInstanceRunsTheDialogModallyThenEndsTheProgram) {
    // Set only from inside the modal loop; it proves that the checks in the timer's lambda really
    // ran.
    bool looked = false;
    // InitInstance() does not return while its dialog is open, so the checks are queued first and
    // run from the dialog's own event loop. The timer must be set before the call.
    QTimer::singleShot(0, [&] {
        QWidget* w = QApplication::activeModalWidget();
        // Returning early leaves looked false, which is reported after InitInstance() comes back,
        // and keeps the lines below from using a null widget.
        if (!w) return;
        looked = true;
        EXPECT_EQ(theApp.m_pMainWnd ? theApp.m_pMainWnd->GetSafeHwnd() : nullptr, w);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->windowTitle(), Expand("$model(ver:1.07.00)"));
        EXPECT_TRUE(Page(0)->IsWindowVisible());
        // This click ends the modal loop and lets InitInstance() return, so it has to come after
        // the checks on the open window.
        QTest::mouseClick(w->findChild<QToolButton*>("captionClose"), Qt::LeftButton);
    });
    // In MFC a false result from InitInstance() means that the program ends without entering its
    // main message loop.
    EXPECT_FALSE(theApp.InitInstance());
    EXPECT_TRUE(looked) << "no modal dialog ran";
    // The pages' windows went with the dialog's; the page objects stay.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Page(i)->GetSafeHwnd(), nullptr) << "page " << i;
}

// Each action of every page with norvane.dll missing: it loads once, looks nothing up, calls
// nothing, changes nothing on the page, and reports only when it is a reporting action.
struct Action {
    const char* name;
    int page;
    int id;
    // Selects the fixture helper that performs the action: Click(), Choose() or Drag().
    enum { Click, Choose, Drag } how;
    // What Choose() selects or the single position Drag() is given; clicks do not use it, and
    // their rows hold 0.
    int arg;
    // The source path expected in the assertion report. Silent actions name one too, so that the
    // absence of their report is checked against a definite file.
    const char* source;
    // Belongs to the action and not to its page: on page 4 the scanner power button reports while
    // both vibrator buttons stay silent.
    bool reporting;
};

// Rows run in sequence on one started program, so each action meets the page as the rows before it
// left it. That works because no action may change anything while the library is missing. A new
// action that needs norvane.dll should get a row here with its page index and its reporting flag.
const Action kActions[] = {
    {"backlight mode", 0, IDC_BACKLIGHT_MODE, Action::Choose, 2, "Src/BacklightTest.cpp", true},
    {"brightness", 0, IDC_AC_BRIGHTNESS, Action::Drag, 7, "Src/BacklightTest.cpp", true},
    {"rotate", 1, IDC_ROTATE_ANGLE, Action::Choose, 3, "Src/displaytest.cpp", false},
    {"touch disable", 1, IDC_TOUCH_DISABLE, Action::Click, 0, "Src/displaytest.cpp", false},
    {"touch enable", 1, IDC_TOUCH_ENABLE, Action::Click, 0, "Src/displaytest.cpp", false},
    {"wifi power", 2, IDC_WIFI_POWER, Action::Click, 0, "Src/EtcTest.cpp", true},
    {"bt power", 2, IDC_BT_POWER, Action::Click, 0, "Src/EtcTest.cpp", true},
    {"led colour", 2, IDC_LED_COLOR, Action::Choose, 1, "Src/EtcTest.cpp", true},
    {"led state", 2, IDC_LED_STATE, Action::Choose, 1, "Src/EtcTest.cpp", true},
    {"auto hide", 2, IDC_AUTO_HIDE, Action::Click, 0, "Src/EtcTest.cpp", true},
    {"cpu mode", 2, IDC_IPM_MODE, Action::Choose, 3, "Src/EtcTest.cpp", true},
    {"ac timeout", 3, IDC_AC_TIMEOUT, Action::Choose, 4, "Src/PowerTest.cpp", true},
    {"battery timeout", 3, IDC_BATTERY_TIMEOUT, Action::Choose, 1, "Src/PowerTest.cpp", true},
    {"power button", 3, IDC_POWER_BUTTON, Action::Choose, 0, "Src/PowerTest.cpp", true},
    {"image upgrade", 3, IDC_IMAGE_UPGRADE, Action::Click, 0, "Src/PowerTest.cpp", true},
    {"reboot", 3, IDC_REBOOT, Action::Click, 0, "Src/PowerTest.cpp", true},
    {"scanner power", 4, IDC_SCANNER_POWER, Action::Click, 0, "Src/ScannerTest.cpp", true},
    {"vibrator power", 4, IDC_VIBRATOR_POWER, Action::Click, 0, "Src/ScannerTest.cpp", false},
    {"timed vibration", 4, IDC_VIBRATOR_START, Action::Click, 0, "Src/ScannerTest.cpp", false},
};

TEST_F(Shell, WithoutTheLibraryTheProgramStartsAndEveryActionGivesUpAsItsKindSays) {
    nv::fault_add("module", "norvane.dll", -1, 0);
    Start();
    EXPECT_EQ(Tabs()->count(), 9);
    EXPECT_EQ(Dlg().GetSafeHwnd()->windowTitle(), "NorvaneTest");
    // Start: the backlight page, the power page and the title report; the pages still set up.
    std::vector<std::string> expected;
    // The order matters, since reports are compared one by one: page 0 is created before page 3,
    // and the title is asked for after all pages. Where kReports is false the list stays empty and
    // no report at all is accepted.
    if (kReports)
        for (const char* s : {"Src/BacklightTest.cpp", "Src/PowerTest.cpp", "NorvaneTestDlg.cpp"}) expected.push_back(s);
    auto reports = Reports();
    // Stops the test on a different count, because the loop below indexes expected by the position
    // in reports.
    ASSERT_EQ(reports.size(), expected.size());
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_NE(reports[i].find(expected[i]), std::string::npos) << reports[i];
    // With no library to ask, these values can only come from the pages' own setup, so they show
    // that a failed read does not cut that setup short.
    EXPECT_EQ(Combo(0, IDC_BACKLIGHT_MODE)->currentText(), "ON");
    EXPECT_EQ(Slider(0, IDC_AC_BRIGHTNESS)->maximum(), 10);
    EXPECT_EQ(Slider(0, IDC_BATTERY_BRIGHTNESS)->maximum(), 10);
    EXPECT_EQ(Combo(3, IDC_POWER_BUTTON)->currentText(), "Enable");

    for (const Action& a : kActions) {
        SCOPED_TRACE(a.name);
        // Both records are reset for each action, so the counts below belong to this row only.
        Mark();
        seen_.clear();
        switch (a.how) {
            case Action::Click: Click(a.page, a.id); break;
            case Action::Choose: Choose(a.page, a.id, a.arg); break;
            case Action::Drag: Drag(a.page, a.id, {a.arg}); break;
        }
        auto loads = Calls({"LoadLibraryW"});
        // A drag reports every step and the end: each one tries the library on its own.
        EXPECT_GE(loads.size(), 1u);
        // Every attempt must have failed; the trailing * accepts whatever the line holds after
        // "null".
        for (auto& l : loads) EXPECT_TRUE(nvtest::LineMatches("LoadLibraryW(\"norvane.dll\") = null*", l)) << l;
        // Without a module handle there is nothing to look up or to free, and the action must also
        // leave before any Sleep.
        EXPECT_TRUE(LookUps().empty());
        EXPECT_TRUE(Calls({"FreeLibrary", "Sleep"}).empty());
        size_t mine = 0;
        // The source as the program's folder names it, whatever folder it was built from.
        for (auto& r : Reports()) mine += r.find("ASSERT failed: " + std::string(a.source) + " line ") != std::string::npos;
        // One report for each failed load, not one for each action: a drag that tried the library
        // three times must give three reports. Silent actions, and builds without reports, must
        // give none.
        EXPECT_EQ(mine, a.reporting && kReports ? loads.size() : 0u);
        // A control that was greyed and then enabled again would look untouched at the end, so the
        // messages are examined instead of the final state.
        for (auto& m : seen_) EXPECT_NE(m.message, static_cast<UINT>(WM_ENABLE)) << "a control was greyed";
    }
    // All four have been clicked in the loop above, so an "On" here shows that the click did not
    // flip the caption. The timed vibration button is checked apart, as its caption is "ON" in
    // capitals.
    for (auto [page, id] : {std::pair{2, IDC_WIFI_POWER}, {2, IDC_BT_POWER}, {4, IDC_SCANNER_POWER}, {4, IDC_VIBRATOR_POWER}})
        EXPECT_EQ(Button(page, id)->text(), "On") << id;
    EXPECT_EQ(Button(4, IDC_VIBRATOR_START)->text(), "ON");
}

// A library without one export: the action looks it up, finds nothing, calls nothing.
struct MissingExport {
    const char* exportName;
    int page;
    int id;
    // True for a combo box driven by Choose() with arg, false for a button driven by Click(),
    // which leaves arg unused.
    bool choose;
    int arg;
    const char* source;  // null: a silent action
};

class ExportMissing : public GuiTest, public testing::WithParamInterface<MissingExport> {};

TEST_P(ExportMissing, TheActionCallsNothing) {
    const MissingExport& c = GetParam();
    // Only the one export is taken away, written as library!export, for example
    // "norvane.dll!WLanTurnon"; the library itself still loads.
    nv::fault_add("export", std::string("norvane.dll!") + c.exportName, -1, 0);
    Start();
    Mark();
    seen_.clear();
    if (c.choose)
        Choose(c.page, c.id, c.arg);
    else
        Click(c.page, c.id);
    auto looked = LookUps();
    // A lookup that finds nothing is recorded with a '?' after the name, such as "WLanTurnon?".
    // The list is searched rather than compared whole, because an action may look up other exports
    // as well.
    EXPECT_NE(std::find(looked.begin(), looked.end(), std::string(c.exportName) + "?"), looked.end());
    EXPECT_TRUE(Calls({"DeviceIoControl", "RegSetValueExW", "CreateEventW", "Sleep"}).empty());
    // Giving up halfway must still release the library: each load since the mark needs its free.
    EXPECT_EQ(Calls({"LoadLibraryW"}).size(), Calls({"FreeLibrary"}).size()) << "the library stayed loaded";
    size_t mine = 0;
    // c.source is tested first because it is null for silent actions, and a std::string must not
    // be built from a null pointer.
    for (auto& r : Reports())
        mine += c.source && r.find("ASSERT failed: " + std::string(c.source) + " line ") != std::string::npos;
    EXPECT_EQ(mine, c.source && kReports ? 1u : 0u);
    for (auto& m : seen_) EXPECT_NE(m.message, static_cast<UINT>(WM_ENABLE)) << "a control was greyed";
    // Only the two power buttons, WLanTurnon's and VibratorTurnon's, are left to check here. The
    // combo box has no button caption, and the two ids excluded by name do not carry an "On"
    // caption that could be compared.
    if (!c.choose && c.id != IDC_VIBRATOR_START && c.id != IDC_TOUCH_ENABLE) {
        EXPECT_EQ(Button(c.page, c.id)->text(), "On");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportMissing,
    testing::Values(MissingExport{"WLanTurnon", 2, IDC_WIFI_POWER, false, 0, "Src/EtcTest.cpp"},
                    MissingExport{"VibratorTurnon", 4, IDC_VIBRATOR_POWER, false, 0, "Src/ScannerTest.cpp"},
                    MissingExport{"VibratorOn_wDelay", 4, IDC_VIBRATOR_START, false, 0, nullptr},
                    MissingExport{"TouchPannelControl", 1, IDC_TOUCH_ENABLE, false, 0, nullptr},
                    // "Always ON" needs only UseBackLightAlways, yet a missing BacklightTurnOn stops it.
                    MissingExport{"BacklightTurnOn", 0, IDC_BACKLIGHT_MODE, true, 2, "Src/BacklightTest.cpp"}),
    [](const testing::TestParamInfo<MissingExport>& info) { return std::string(info.param.exportName); });

// The program's file needs only the platform and Qt: norvane.dll is loaded by name at run time.
TEST(ShellBinary, DoesNotLinkTheLibrary) {
    std::ifstream in(NORVANE_BIN_DIR "/NorvaneTest", std::ios::binary);
    std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header is read straight from the buffer, so the file must be larger than the header
    // before the cast is used.
    ASSERT_GT(elf.size(), sizeof(Elf64_Ehdr));
    auto* eh = reinterpret_cast<const Elf64_Ehdr*>(elf.data());
    // The Elf64 structures used from here on describe only 64-bit files.
    ASSERT_EQ(eh->e_ident[EI_CLASS], ELFCLASS64);
    auto* sh = reinterpret_cast<const Elf64_Shdr*>(elf.data() + eh->e_shoff);
    std::vector<std::string> needed;
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_DYNAMIC) continue;
        // The dynamic section's sh_link is the index of its string table, and each DT_NEEDED value
        // is an offset into that table.
        const char* strtab = elf.data() + sh[sh[i].sh_link].sh_offset;
        auto* dyn = reinterpret_cast<const Elf64_Dyn*>(elf.data() + sh[i].sh_offset);
        // Bounded by the section's size and by DT_NULL, as entries after DT_NULL carry no meaning.
        for (size_t j = 0; j < sh[i].sh_size / sizeof(Elf64_Dyn) && dyn[j].d_tag != DT_NULL; ++j)
            if (dyn[j].d_tag == DT_NEEDED) needed.push_back(strtab + dyn[j].d_un.d_val);
    }
    // Proves that the list was really read; if it had come out empty, the loop below would pass
    // without checking anything.
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libnorvane-platform.so.1"), needed.end());
    for (auto& n : needed) EXPECT_EQ(n.find("norvane.dll"), std::string::npos) << n;
}

// `NorvaneTest --render DIR`: the whole main window, once per tab, then the input dialog over
// it and the opened report tree, without a display.
TEST_F(Shell, RenderWritesOnePictureOfTheMainWindowPerTab) {
    // Start() is not called: the whole run happens in a child process, which gets the fixture's
    // unit through NORVANE_TERMINAL.
    nvtest::TempDir out;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NORVANE_TERMINAL", QString::fromStdString(dir_));
    // With the display variables and the platform choice all removed, the program has to find a
    // way to draw without a screen by itself instead of inheriting one from the test's
    // environment.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    p.setProcessEnvironment(env);
    p.start(NORVANE_BIN_DIR "/NorvaneTest", {"--render", QString::fromStdString(out.path())});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    QStringList names = QDir(QString::fromStdString(out.path())).entryList(QDir::Files, QDir::Name);
    // The listing is sorted by name, and the two-digit prefix makes that order the tab order. The
    // exact comparison also rejects any extra file.
    EXPECT_EQ(names, (QStringList{"01-Backlight.png", "02-Diplay.png", "03-Etc.png", "04-Power.png", "05-Scanner.png",
                                  "06-SystemInfo.png", "07-SystemInfoEx.png", "08-Button.png", "09-MFGTest.png",
                                  "10-InputDialog.png", "11-SystemInfoOpened.png"}));
    std::vector<QImage> pictures;
    for (auto& n : names) pictures.emplace_back(QDir(QString::fromStdString(out.path())).filePath(n));
    ASSERT_EQ(pictures.size(), 11u);
    for (auto& pic : pictures) {
        EXPECT_FALSE(pic.isNull());
        // All eleven must be pictures of the same window, so each is measured against the first.
        EXPECT_EQ(pic.size(), pictures[0].size()) << "not the same window";
        EXPECT_GT(pic.width(), 200);
    }
    // Equal sizes alone would also pass if one tab had been drawn over and over; comparing two
    // tabs' contents shows that the selection took effect.
    EXPECT_NE(pictures[0], pictures[2]) << "the Etc tab looks like the Backlight tab";
}

// The program refuses to start when it cannot do its work, says why, and leaves the unit's
// directory as it was: no unit there, an option it does not know, --render without a folder.
TEST(ShellCommandLine, RefusesWhatItCannotDoWithTheReason) {
    struct Case {
        const char* name;
        QStringList args;
        // Whether a unit is created before the program runs. The usage cases have one, so their
        // refusal cannot come from a missing unit.
        bool unit;
        // The expected exit code: 1 when there is no unit, 2 when the command line is wrong.
        int status;
        std::vector<std::string> said;  // on standard error
    };
    const Case cases[] = {
        {"no unit", {}, false, 1, {"no unit in ", "norvane-terminal init"}},
        {"no unit, rendering", {"--render", "pictures"}, false, 1, {"no unit in ", "norvane-terminal init"}},
        {"unknown option", {"--bogus"}, true, 2, {"unknown option '--bogus'", "Usage: NorvaneTest"}},
        {"unknown argument", {"extra"}, true, 2, {"unknown option 'extra'", "Usage: NorvaneTest"}},
        {"render without a folder", {"--render"}, true, 2, {"a folder must follow '--render'", "Usage: NorvaneTest"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nvtest::TempDir home;
        // Names the directory without creating it; in the cases without a unit it must still be
        // absent after the run.
        std::string unitDir = home.path() + "/unit";
        if (c.unit) nv::terminal_init(unitDir, "default", false);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NORVANE_TERMINAL", QString::fromStdString(unitDir));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        // The "pictures" argument is relative, so running from home puts any folder made for it
        // where the last check looks.
        p.setWorkingDirectory(QString::fromStdString(home.path()));
        p.start(NORVANE_BIN_DIR "/NorvaneTest", c.args);
        ASSERT_TRUE(p.waitForFinished(60000));
        // Checked apart from the exit code, which means something only if the process was not
        // ended by a crash.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.status);
        std::string err = p.readAllStandardError().toStdString();
        for (const std::string& s : c.said) EXPECT_NE(err.find(s), std::string::npos) << "missing \"" << s << "\" in\n" << err;
        if (!c.unit) {
            // The message must name the directory that was searched, so the user can see which
            // path is wrong.
            EXPECT_NE(err.find(unitDir), std::string::npos) << err;
            EXPECT_FALSE(QDir(QString::fromStdString(unitDir)).exists()) << "a unit was made up";
        }
        EXPECT_FALSE(QDir(QString::fromStdString(home.path() + "/pictures")).exists());
    }
}

}  // namespace
}  // namespace guitest
