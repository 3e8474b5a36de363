#include "NorvaneTest.h"

#include "NorvaneTestDlg.h"
#include "ui/App.h"

CNorvaneTestApp theApp;

CNorvaneTestApp::CNorvaneTestApp() : CWinApp(nullptr) {}

BOOL CNorvaneTestApp::InitInstance() {
    ui::Options().renderMore = &CNorvaneTestDlg::RenderExtras;
    CNorvaneTestDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();  // OK or Cancel: the program ends either way
    m_pMainWnd = nullptr;
    // FALSE: no message loop follows; the program exits.
    return FALSE;
}
