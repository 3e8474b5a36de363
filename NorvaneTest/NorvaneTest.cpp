#include "NorvaneTest.h"

#include "NorvaneTestDlg.h"
#include "ui/App.h"

#include <norvane/host.h>

#include <cstdio>

CNorvaneTestApp theApp;

CNorvaneTestApp::CNorvaneTestApp() : CWinApp(nullptr) {}

int CNorvaneTestApp::CheckStart() {
    std::string dir = nv::terminal_dir();
    if (nv::terminal_exists(dir)) return 0;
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
