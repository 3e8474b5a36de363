#include "SystemInfo.h"

#include "LibraryCall.h"

namespace {

// The longest text of any report kind, terminator included: the scanner module name.
constexpr int kReportTextUnits = 261;

constexpr DWORD kTreeStyle = WS_VISIBLE | WS_CHILD | WS_BORDER | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES |
                             TVS_LINESATROOT | TVS_DISABLEDRAGDROP;
static_assert(kTreeStyle == 0x50810017);

}  // namespace

CSystemInfo::CSystemInfo(CWnd* pParent) : CDialog(IDD, pParent) {}

void CSystemInfo::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

// The base initialisation is not run: the template has no control to bind.
BOOL CSystemInfo::OnInitDialog() {
    CRect rect;
    GetClientRect(&rect);
    m_tree.Create(kTreeStyle, rect, this, IDC_SYSTEMINFO_TREE);

    HTREEITEM root = m_tree.InsertItem(QStringLiteral("SYSTEM Infomation"), TVI_ROOT, TVI_LAST);

    LibraryCall lib;
    if (!lib.IsLoaded()) return TRUE;
    auto pGetSystemInfo = lib.Find<decltype(GetSystemInfo)>(u"GetSystemInfo");
    if (!pGetSystemInfo) return TRUE;

    // One buffer for every call, as long as the longest text any kind gives, so the export
    // (which is told no size) never writes past it.
    WCHAR text[kReportTextUnits];
    auto line = [&](DWORD index, const char* format, HTREEITEM parent) {
        text[0] = 0;
        if (!pGetSystemInfo(index, text)) return;
        text[kReportTextUnits - 1] = 0;
        QString value = QString::fromUtf16(text);
        m_tree.InsertItem(QString::fromLatin1(format).arg(value), parent, TVI_LAST);
    };

    line(0, "MODEL : %1", root);
    HTREEITEM version = m_tree.InsertItem(QStringLiteral("VERSION"), root, TVI_LAST);
    line(1, "BOOT : %1", version);
    line(2, "O S : %1", version);
    line(3, "S/N : %1", root);
    HTREEITEM wlan = m_tree.InsertItem(QStringLiteral("WLAN"), root, TVI_LAST);
    line(4, "Module Name : %1", wlan);
    line(5, "Driver VER: %1", wlan);
    line(6, "F/W VER: %1", wlan);
    line(7, "MAC : %1", wlan);
    HTREEITEM bluetooth = m_tree.InsertItem(QStringLiteral("BLUETOOTH"), root, TVI_LAST);
    line(8, "Module Name : %1", bluetooth);
    line(9, "MAC : %1", bluetooth);
    HTREEITEM scanner = m_tree.InsertItem(QStringLiteral("SCANNER"), root, TVI_LAST);
    line(10, "Module Name : %1", scanner);
    return TRUE;
}
