// The application object and the program's entry. One CWinApp-derived object exists for the
// whole run; AfxWinMain starts Qt, calls its InitInstance and, when that returns TRUE, runs
// the event loop until the last window closes.
//
// Two options serve screenshots and timing, and change nothing else; any other option is
// refused with the usage (exit status 2):
//   --render DIR        when the main window is shown, selects each tab of its tab strip in
//                       turn, saves the window as DIR/NN-Caption.png, then cancels it;
//                       then whatever renderMore adds; works without a display (the
//                       offscreen platform is chosen then).
//   --exit-when-shown   cancels the main window as soon as the window system shows it, after
//                       printing "shown NS" (CLOCK_MONOTONIC, nanoseconds) on standard output.
//   --without-library   builds every page as usual but calls nothing in norvane.dll: each
//                       action finds the library missing. The start-up benchmark's reference.
#pragma once

#include <QString>
#include <functional>

#include "Wnd.h"

class CDialog;

class CWinApp {
public:
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Runs before Qt starts, after the command line is read: 0 to go on, or the exit status
    // with which the program ends at once (the override has said why on standard error).
    virtual int CheckStart();
    virtual BOOL InitInstance();
    virtual int ExitInstance();

    CWnd* m_pMainWnd = nullptr;
};

CWinApp* AfxGetApp();

// Runs the program: the entry point's whole body.
int AfxWinMain(int argc, char** argv);

namespace ui {

struct RunOptions {
    QString renderDir;  // empty: no rendering
    bool exitWhenShown = false;
    bool withoutLibrary = false;
    // Pictures beyond the tabs (dialogs a page opens): the number written, -1 on failure.
    std::function<int(CWnd* mainWindow, const QString& dir)> renderMore;
    int renderedPages = 0;
    bool renderFailed = false;
};
RunOptions& Options();

// Called once a modal dialog is on screen; acts on the options for the main window.
void ModalDialogShown(CDialog* dialog);

// Saves the main window with each tab selected in turn; the number of pictures written,
// -1 when one could not be written.
int RenderTabs(CWnd* mainWindow, const QString& dir);

// Whether Qt can open a window here: a display, or a platform named by QT_QPA_PLATFORM.
bool HaveDisplay();

}  // namespace ui
