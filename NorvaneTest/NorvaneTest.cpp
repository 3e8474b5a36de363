#include "NorvaneTest.h"

#include "NorvaneTestDlg.h"

CNorvaneTestApp theApp;

CNorvaneTestApp::CNorvaneTestApp() : CWinApp(nullptr) {}

BOOL CNorvaneTestApp::InitInstance() {
    CNorvaneTestDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();  // OK or Cancel: the program ends either way
    m_pMainWnd = nullptr;
    // FALSE: no message loop follows; the program exits.
    return FALSE;
}
