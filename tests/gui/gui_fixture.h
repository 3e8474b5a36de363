// The GUI tests' fixture: a fresh unit (nvtest::UnitTest), the technician's main dialog
// started on it as the program starts it, and the user's actions on its controls: choosing a
// tab, clicking, choosing from a list, dragging a trackbar. Helpers read what happened: the
// unit's state, the assertion reports in its debug output, and the calls that the recording
// stand-in library saw.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QSlider>
#include <QTabBar>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "NorvaneTestDlg.h"
#include "unit_fixture.h"

namespace guitest {

// Whether the program reports failed assertions: its debug configuration.
#ifndef NDEBUG
constexpr bool kReports = true;
#else
constexpr bool kReports = false;
#endif

// One message that went through the dialog layer: sent to a window, or a window enabled or
// disabled (WM_ENABLE), with the trace's position at that moment.
struct SeenMessage {
    CWnd* target;
    int targetId;
    UINT message;
    WPARAM wParam;
    int64_t traceMark;
    INT_PTR endResult;  // the main dialog's end result at that moment (-1: no dialog)
};

class GuiTest : public nvtest::UnitTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the main dialog as the program does and shows it.
    void Start();
    CNorvaneTestDlg& Dlg() { return *dlg_; }

    static CDialog* Page(int index);
    QTabBar* Tabs() const;
    void SelectTab(int index);  // as the user selects it

    template <class W>
    W* Control(int page, int id) {
        CWnd* item = Page(page)->GetDlgItem(id);
        return item ? qobject_cast<W*>(item->GetSafeHwnd()) : nullptr;
    }
    QAbstractButton* Button(int page, int id) { return Control<QAbstractButton>(page, id); }
    QComboBox* Combo(int page, int id) { return Control<QComboBox>(page, id); }
    QSlider* Slider(int page, int id) { return Control<QSlider>(page, id); }

    // The user's actions, on the page that shows the control (its tab is selected first).
    void Click(int page, int id);
    void Choose(int page, int id, int index);
    void Drag(int page, int id, const std::vector<int>& positions);

    // The unit's state as JSON.
    static nlohmann::json Status();

    // Assertion reports written to the debug output since the last Mark().
    std::vector<std::string> Reports();
    // Names of the exports looked up since the last Mark(), in order, with "?" after those
    // that were not found.
    std::vector<std::string> LookUps();

    // Loads the recording stand-in in place of norvane.dll from now on; answer is how its
    // getters answer ("fail", "full"; null: succeed with zeros).
    void UseRecorder(const char* answer = nullptr);
    std::vector<std::string> Recorded();
    void ClearRecorded();

    // Runs act on the modal dialog that the next action opens, once it is on screen; act must
    // end it. Whether a modal dialog ran shows in ModalRan().
    void OnNextModal(std::function<void(QWidget* dialog)> act);
    bool ModalRan() const { return modalRan_; }

    // Runs hook at the start of every platform Sleep of this process, before the wait: what the
    // window shows while the thread waits can be looked at from inside the wait. Null: none.
    static void OnSleep(std::function<void(DWORD milliseconds)> hook);

    // Sets a registry value of the unit (REG_DWORD).
    static void SetDword(HKEY root, const char16_t* key, const char16_t* name, DWORD value);

    std::vector<SeenMessage> seen_;

private:
    std::unique_ptr<CNorvaneTestDlg> dlg_;
    std::unique_ptr<nvtest::TempDir> recorderDir_;
    std::string recorderLog_;
    bool modalRan_ = false;
};

}  // namespace guitest
