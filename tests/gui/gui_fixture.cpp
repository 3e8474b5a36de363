/*
 * Runs the main dialog inside the test process, plays the user's actions on it and gathers what
 * the tests check. SetUp installs the message hook that fills seen_; Start must then create the
 * dialog before any helper touches a page. Click, Choose and Drag bring up the control's tab and
 * work its Qt widget directly. Reports and LookUps filter the call trace, while Recorded reads a
 * log file. TearDown removes hooks, dialog and environment before the base class ends the unit.
 */
#include "gui_fixture.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <dlfcn.h>
#include <fstream>
#include <stdlib.h>

#include "ui/Wnd.h"

namespace {

// One hook for the whole process. As a local static it is built on first use, so a Sleep during
// static initialisation finds it ready.
std::function<void(DWORD)>& SleepHook() {
    static std::function<void(DWORD)> hook;
    return hook;
}

}  // namespace

// The program's Sleep resolves to this one inside the test binary; it runs the hook, then
// the platform's own Sleep, which waits and records the call as always.
extern "C" void Sleep(DWORD milliseconds) {
    // RTLD_NEXT looks past this definition to the next library's Sleep; a plain call would
    // recurse. The lookup happens once.
    static auto platformSleep = reinterpret_cast<void (*)(DWORD)>(dlsym(RTLD_NEXT, "Sleep"));
    // Calls a copy, so a hook may replace or clear itself through OnSleep while it runs.
    if (auto hook = SleepHook()) hook(milliseconds);
    platformSleep(milliseconds);
}

namespace guitest {

void GuiTest::OnSleep(std::function<void(DWORD)> hook) { SleepHook() = std::move(hook); }

void GuiTest::SetUp() {
    nvtest::UnitTest::SetUp();
    ::unsetenv("NORVANE_LIBRARY_PATH");
    ::unsetenv("NORVANE_RECORDER_LOG");
    ::unsetenv("NORVANE_RECORDER_ANSWER");
    ui::SetMessageHook([this](CWnd* target, UINT message, WPARAM wParam, LPARAM) {
        // Messages can come without a target or before Start; IDC_STATIC and -1 then fill the
        // fields.
        seen_.push_back({target, target ? target->GetDlgCtrlID() : IDC_STATIC, message, wParam, nv::trace_mark(),
                         dlg_ ? dlg_->GetEndResult() : -1});
    });
}

void GuiTest::TearDown() {
    // The hook captures this and reads dlg_, so it goes before the dialog is destroyed.
    ui::SetMessageHook({});
    OnSleep({});
    dlg_.reset();
    ::unsetenv("NORVANE_LIBRARY_PATH");
    ::unsetenv("NORVANE_RECORDER_LOG");
    ::unsetenv("NORVANE_RECORDER_ANSWER");
    recorderDir_.reset();
    nvtest::UnitTest::TearDown();
}

void GuiTest::Start() {
    dlg_ = std::make_unique<CNorvaneTestDlg>();
    ASSERT_TRUE(dlg_->Create(IDD_NORVANETEST_DIALOG));
    dlg_->ShowWindow(SW_SHOW);
    QApplication::processEvents();
}

CDialog* GuiTest::Page(int index) { return CNorvaneTestDlg::Pages()[index].page; }

QTabBar* GuiTest::Tabs() const { return dlg_->GetSafeHwnd()->findChild<QTabBar*>(); }

void GuiTest::SelectTab(int index) {
    Tabs()->setCurrentIndex(index);
    QApplication::processEvents();
}

void GuiTest::Click(int page, int id) {
    if (Tabs()->currentIndex() != page) SelectTab(page);
    QAbstractButton* b = Button(page, id);
    ASSERT_NE(b, nullptr) << "no button " << id;
    QTest::mouseClick(b, Qt::LeftButton);
}

void GuiTest::Choose(int page, int id, int index) {
    if (Tabs()->currentIndex() != page) SelectTab(page);
    QComboBox* c = Combo(page, id);
    ASSERT_NE(c, nullptr) << "no list " << id;
    // What the list does when the user picks an entry: select it, then report the choice.
    c->setCurrentIndex(index);
    emit c->activated(index);
}

void GuiTest::Drag(int page, int id, const std::vector<int>& positions) {
    if (Tabs()->currentIndex() != page) SelectTab(page);
    QSlider* s = Slider(page, id);
    ASSERT_NE(s, nullptr) << "no trackbar " << id;
    // While the slider is down, each position counts as a drag step; letting go reports the
    // release.
    s->setSliderDown(true);
    for (int p : positions) s->setSliderPosition(p);
    s->setSliderDown(false);
}

nlohmann::json GuiTest::Status() { return nlohmann::json::parse(nv::unit_status_json()); }

std::vector<std::string> GuiTest::Reports() {
    std::vector<std::string> out;
    for (auto& r : Records())
        if (r.op == "NKDbgPrintfW" && r.args.find("ASSERT failed") != std::string::npos) out.push_back(r.args);
    return out;
}

std::vector<std::string> GuiTest::LookUps() {
    std::vector<std::string> out;
    for (auto& r : Records()) {
        if (r.op != "GetProcAddressW") continue;
        // Takes what lies between the first and last quote: for 7, "Foo" the quotes are at 3 and
        // 7, giving three characters. Without quotes the whole argument text is used.
        auto q = r.args.find('"');
        std::string name = q == std::string::npos ? r.args : r.args.substr(q + 1, r.args.rfind('"') - q - 1);
        out.push_back(r.result == "found" ? name : name + "?");
    }
    return out;
}

void GuiTest::UseRecorder(const char* answer) {
    // Null leaves the variable alone: unset since SetUp, unless an earlier call set it.
    if (answer) ::setenv("NORVANE_RECORDER_ANSWER", answer, 1);
    recorderDir_ = std::make_unique<nvtest::TempDir>();
    recorderLog_ = recorderDir_->path() + "/calls.log";
    ::setenv("NORVANE_LIBRARY_PATH", NORVANE_RECORDER_DIR, 1);
    ::setenv("NORVANE_RECORDER_LOG", recorderLog_.c_str(), 1);
}

std::vector<std::string> GuiTest::Recorded() {
    std::vector<std::string> out;
    // A log not yet written fails to open, and the result is simply empty.
    std::ifstream in(recorderLog_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void GuiTest::ClearRecorded() { std::ofstream(recorderLog_, std::ios::trunc); }

void GuiTest::OnNextModal(std::function<void(QWidget*)> act) {
    modalRan_ = false;
    // Queued before the action that blocks in the modal loop, and run by that loop. If no modal
    // dialog is up by then, act is skipped and modalRan_ stays false.
    QTimer::singleShot(0, [this, act] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        modalRan_ = true;
        act(w);
    });
}

void GuiTest::SetDword(HKEY root, const char16_t* key, const char16_t* name, DWORD value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
    RegCloseKey(k);
}

}  // namespace guitest
