// CNorvaneTestDlg: the main dialog. A tab strip whose nine tabs each show one page; the pages
// are created when the dialog initialises, in tab order, and hidden; the tab strip's selection
// decides which one is shown. The title names the unit's model and the library's version.
#pragma once

#include <QIcon>

#include "resource.h"
#include "ui/Dialog.h"

// One row of the page table: the tab's caption, the page's template and the page object.
struct PageEntry {
    const WCHAR* caption;
    UINT templateId;
    CDialog* page;
};

class CNorvaneTestDlg : public CDialog {
public:
    explicit CNorvaneTestDlg(CWnd* pParent = nullptr);
    enum { IDD = IDD_NORVANETEST_DIALOG };

    // The page table in tab order, closed by a row whose caption and page are null.
    static const PageEntry* Pages();
    int GetCurrentPage() const { return m_nCurrentPage; }
    // Pictures beyond the tabs, for --render: the "Input Dialog" as the SystemInfoEx page opens
    // it for "Serial Number", over the main window (DIR/10-InputDialog.png), and the SystemInfo
    // tree with every branch opened as the user opens them (DIR/11-SystemInfoOpened.png). The
    // number written, -1 when one could not be written.
    static int RenderExtras(CWnd* mainWindow, const QString& dir);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    const MessageMap* GetMessageMap() const override;

    void OnTcnSelchangeTab(NMHDR* pNMHDR, LRESULT* pResult);
    void SetTitle();

    CTabCtrl m_tab;
    QIcon m_hIcon;
    int m_nCurrentPage = 0;
};
