#include "NorvaneTestDlg.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QTabBar>
#include <QTreeWidget>
#include <cstdio>

#include "LibraryCall.h"
#include "Src/BacklightTest.h"
#include "Src/EtcTest.h"
#include "Src/MFGTest.h"
#include "Src/PowerTest.h"
#include "Src/ScannerTest.h"
#include "Src/SystemInfo.h"
#include "Src/SystemInfoEx.h"
#include "Src/displaytest.h"
#include "Src/tKeyAssignDlg.h"
#include "ui/Debug.h"

namespace {

// The page objects: one of each class for the whole run; their windows exist only while the
// main dialog's does.
CBacklightTest g_backlightTest;
CDisplayTest g_displayTest;
CEtcTest g_etcTest;
CPowerTest g_powerTest;
CScannerTest g_scannerTest;
CSystemInfo g_systemInfo;
CSystemInfoEx g_systemInfoEx;
CKeyAssignDlg g_keyAssignDlg;
CMFGTest g_mfgTest;

const PageEntry g_pages[] = {
    {u"Backlight", IDD_BACKLIGHT, &g_backlightTest},
    {u"Diplay", IDD_DISPLAY, &g_displayTest},
    {u"Etc", IDD_ETC, &g_etcTest},
    {u"Power", IDD_POWER, &g_powerTest},
    {u"Scanner", IDD_SCANNER, &g_scannerTest},
    {u"SystemInfo", IDD_SYSTEMINFO, &g_systemInfo},
    {u"SystemInfoEx", IDD_SYSTEMINFOEX, &g_systemInfoEx},
    {u"Button", IDD_KEYASSIGN, &g_keyAssignDlg},
    {u"MFGTest", IDD_MFGTEST, &g_mfgTest},
    {nullptr, 0, nullptr},
};

QString Text(const WCHAR* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return QString::fromUtf16(s, static_cast<qsizetype>(n));
}

}  // namespace

const PageEntry* CNorvaneTestDlg::Pages() { return g_pages; }

CNorvaneTestDlg::CNorvaneTestDlg(CWnd* pParent) : CDialog(IDD, pParent) {
    m_hIcon = AppLoadIcon(IDR_MAINFRAME);
}

const MessageMap* CNorvaneTestDlg::GetMessageMap() const {
    static const MessageMap map(CDialog::GetThisMessageMap(), {
        OnNotifyCode(TCN_SELCHANGE, IDC_TAB, &CNorvaneTestDlg::OnTcnSelchangeTab),
    });
    return &map;
}

void CNorvaneTestDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_TAB, m_tab);
}

BOOL CNorvaneTestDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    CenterWindow();

    // The pages lie on the tab strip's panel: below the row of tabs and 5 pixels inside its
    // other edges.
    CRect rc;
    m_tab.GetClientRect(&rc);
    rc.top += m_tab.GetRowHeight() + 5;
    rc.left += 5;
    rc.right -= 5;
    rc.bottom -= 5;

    for (int i = 0; g_pages[i].caption; ++i) {
        m_tab.InsertItem(i, Text(g_pages[i].caption, 64));
        // Creating a page runs its OnInitDialog: the pages that read the unit do so now.
        if (g_pages[i].page) g_pages[i].page->Create(g_pages[i].templateId, &m_tab);
        if (g_pages[i].page) {
            g_pages[i].page->MoveWindow(rc, TRUE);
            g_pages[i].page->ShowWindow(SW_HIDE);
        }
    }
    m_nCurrentPage = 0;
    g_pages[0].page->ShowWindow(SW_SHOWNORMAL);

    SetTitle();
    return TRUE;
}

// "Model(ver:Version)" from the library; the model alone when the version cannot be had;
// the template's caption when the model cannot.
void CNorvaneTestDlg::SetTitle() {
    LibraryCall lib;
    ASSERT(lib.IsLoaded());
    if (!lib.IsLoaded()) return;
    auto pGetModelName = lib.Find<decltype(GetModelName)>(u"GetModelName");
    ASSERT(pGetModelName);
    if (!pGetModelName) return;

    WCHAR model[10] = {};
    if (!pGetModelName(model)) return;
    model[9] = 0;

    WCHAR title[64] = {};
    WCHAR version[30] = {};
    auto pGetNorvaneVer = lib.Find<decltype(GetNorvaneVer)>(u"GetNorvaneVer");
    if (pGetNorvaneVer && pGetNorvaneVer(version)) {
        version[29] = 0;
        wsprintfW(title, u"%s(ver:%s)", model, version);
    } else {
        wsprintfW(title, u"%s", model);
    }
    SetWindowText(Text(title, 64));
}

void CNorvaneTestDlg::OnTcnSelchangeTab(NMHDR*, LRESULT* pResult) {
    int selected = m_tab.GetCurSel();
    for (int i = 0; g_pages[i].caption; ++i) {
        CDialog* page = g_pages[i].page;
        if (!page || !page->GetSafeHwnd()) continue;
        if (i == selected) {
            m_nCurrentPage = i;
            page->ShowWindow(SW_SHOW);
        } else {
            page->ShowWindow(SW_HIDE);
        }
    }
    *pResult = 0;
}

// The caption bar's OK: the current page handles its OK to the end first (the extended
// system information page stores its record then), then the dialog ends with IDOK.
void CNorvaneTestDlg::OnOK() {
    CDialog* page = g_pages[m_nCurrentPage].page;
    if (page && page->GetSafeHwnd()) page->SendMessage(WM_COMMAND, IDOK, 0);
    CDialog::OnOK();
}

namespace {

int TabOf(const CDialog* page) {
    int tab = 0;
    while (g_pages[tab].page && g_pages[tab].page != page) ++tab;
    return tab;
}

bool Save(const QPixmap& picture, const QString& dir, const char* name) {
    QString path = QDir(dir).filePath(QString::fromLatin1(name));
    if (!picture.save(path)) return false;
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int CNorvaneTestDlg::RenderExtras(CWnd* mainWindow, const QString& dir) {
    QWidget* top = mainWindow ? mainWindow->GetSafeHwnd() : nullptr;
    QTabBar* bar = top ? top->findChild<QTabBar*>() : nullptr;
    if (!bar) return -1;

    bar->setCurrentIndex(TabOf(&g_systemInfoEx));
    QApplication::processEvents();
    CListCtrl& list = g_systemInfoEx.List();
    int row = 0;
    while (row < list.GetItemCount() && list.GetItemText(row, 0) != QStringLiteral("Serial Number")) ++row;
    CInputDlg input(&g_systemInfoEx, list.GetItemText(row, 0), list.GetItemText(row, 1));
    if (!input.Create(IDD_INPUT, &g_systemInfoEx) || !input.GetSafeHwnd()) return -1;
    input.ShowWindow(SW_SHOW);
    QApplication::processEvents();
    // Over the middle of the main window, where the window system puts a modal dialog.
    QWidget* frame = input.GetSafeHwnd();
    frame->move(top->geometry().center() - QPoint(frame->width() / 2, frame->height() / 2));
    QApplication::processEvents();
    QPixmap picture = top->grab();
    QPainter painter(&picture);
    painter.drawPixmap(frame->geometry().topLeft() - top->geometry().topLeft(), frame->grab());
    painter.end();
    input.DestroyWindow();
    if (!Save(picture, dir, "10-InputDialog.png")) return -1;

    bar->setCurrentIndex(TabOf(&g_systemInfo));
    QApplication::processEvents();
    QTreeWidget* tree = g_systemInfo.Tree().Tree();
    if (!tree) return -1;
    tree->expandAll();
    QApplication::processEvents();
    bool saved = Save(top->grab(), dir, "11-SystemInfoOpened.png");
    tree->collapseAll();
    bar->setCurrentIndex(0);
    return saved ? 2 : -1;
}
