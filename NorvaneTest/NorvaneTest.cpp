#include "NorvaneTest.h"

#include "NorvaneTestDlg.h"
#include "ui/App.h"

#include <norvane/host.h>

#include <cstdio>

CNorvaneTestApp theApp;

CNorvaneTestApp::CNorvaneTestApp() : CWinApp(nullptr) {}

int CNorvaneTestApp::CheckStart() {
    std::string dir = nv::terminal_dir();
    if (nv::terminal_exists(dir)) {
        // The unit's state read once, as the status reads it: a unit whose store or profile is
        // damaged is named as such before any page calls the library on it.
        try {
            nv::unit_status_json();
            return 0;
        } catch (const std::exception& e) {
            std::string why = e.what();
            std::fprintf(stderr, "NorvaneTest: the unit in %s cannot be used: %s\n%s", dir.c_str(), why.c_str(),
                         why.find("init --force") == std::string::npos
                             ? "  make it again:  norvane-terminal init --force\n"
                             : "");
            return 1;
        }
    }
    std::fprintf(stderr,
                 "NorvaneTest: there is no unit in %s ($NORVANE_TERMINAL names the unit's directory).\n"
                 "  make one there:  norvane-terminal init\n",
                 dir.c_str());
    return 1;
}

BOOL CNorvaneTestApp::InitInstance() {
    ui::Options().renderMore = &CNorvaneTestDlg::RenderExtras;
    CNorvaneTestDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();  // OK or Cancel: the program ends either way
    m_pMainWnd = nullptr;
    // FALSE: no message loop follows; the program exits.
    return FALSE;
}
