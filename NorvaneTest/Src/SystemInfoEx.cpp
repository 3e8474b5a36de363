#include "SystemInfoEx.h"

#include <cstring>

#include "LibraryCall.h"

namespace {

struct EditableField {
    const WCHAR* label;
    int editable;
};

// The record's 17 text fields in record order, and which of them the technician may change.
// A row whose label is not here (the build dates and the revision) is never editable.
const EditableField kFields[] = {
    {u"Major version", 0},  {u"Kernel version", 0}, {u"Eboot version", 0}, {u"Sboot version", 0},
    {u"Distributioni", 0},  {u"QFE", 0},            {u"Magic number", 0},  {u"Model Number", 1},
    {u"Serial Number", 1},  {u"Part Number", 1},    {u"Manufacture", 1},   {u"Keyboard type", 1},
    {u"Touch type", 1},     {u"Display type", 1},   {u"Bluetooth type", 1}, {u"WLAN type", 1},
    {u"WWAN type", 1},      {nullptr, 0},
};

// Rows before the first text field: two build dates and the hardware revision.
constexpr int kFirstTextRow = 3;
constexpr int kFieldBytes = 20;
// A label or value read back from the list: at most 19 characters and a terminator.
constexpr int kCellUnits = 20;

constexpr DWORD kListStyle = WS_VISIBLE | WS_CHILD | WS_BORDER | WS_TABSTOP | LVS_REPORT;
static_assert(kListStyle == 0x50810001);
constexpr int kItemColumnWidth = 100;

bool IsEditable(const WCHAR* label) {
    for (const EditableField* f = kFields; f->label; ++f)
        if (std::u16string_view(f->label) == std::u16string_view(label)) return f->editable != 0;
    return false;
}

// A text field as wide text: one character per byte, up to its first zero byte and never
// past its 20 bytes. Bytes above 0x7F widen as Latin-1.
QString FieldText(const char* field) {
    QString s;
    for (int i = 0; i < kFieldBytes && field[i]; ++i) s += QChar(static_cast<unsigned char>(field[i]));
    return s;
}

}  // namespace

// ---- CInputDlg -----------------------------------------------------------------------------

CInputDlg::CInputDlg(CWnd* pParent, const QString& prompt, const QString& value)
    : CDialog(IDD, pParent), m_prompt(prompt), m_value(value) {}

// The caption bar's OK button is the dialog's only OK; the base initialisation is not run
// (the dialog binds nothing).
BOOL CInputDlg::OnInitDialog() {
    SetExStyle(WS_EX_CAPTIONOKBTN);
    SetDlgItemText(IDC_INPUT_PROMPT, m_prompt);
    SetDlgItemText(IDC_INPUT_VALUE, m_value);
    if (CWnd* edit = GetDlgItem(IDC_INPUT_VALUE); edit && edit->GetSafeHwnd()) edit->GetSafeHwnd()->setFocus();
    return TRUE;
}

void CInputDlg::OnOK() {
    m_value = GetDlgItemText(IDC_INPUT_VALUE);
    CDialog::OnOK();
}

// ---- CSystemInfoEx -------------------------------------------------------------------------

CSystemInfoEx::CSystemInfoEx(CWnd* pParent) : CDialog(IDD, pParent) {}

void CSystemInfoEx::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

BOOL CSystemInfoEx::OnInitDialog() {
    CDialog::OnInitDialog();

    CRect rect;
    GetClientRect(&rect);
    m_list.Create(kListStyle, rect, this, IDC_SYSTEMINFOEX_LIST);
    m_list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    m_list.InsertColumn(0, QStringLiteral("Item"), LVCFMT_CENTER);
    m_list.InsertColumn(1, QStringLiteral("Values"), LVCFMT_LEFT);
    m_list.SetColumnWidth(0, kItemColumnWidth);
    m_list.SetColumnWidth(1, rect.Width() - kItemColumnWidth);

    LoadOrStore(Load);
    return TRUE;
}

BOOL CSystemInfoEx::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (hdr && hdr->idFrom == IDC_SYSTEMINFOEX_LIST && hdr->code == NM_DBLCLK)
        EditRow(reinterpret_cast<NMITEMACTIVATE*>(lParam)->iItem);
    return CDialog::OnNotify(wParam, lParam, pResult);
}

// OK stores the list; the page is neither ended nor hidden.
void CSystemInfoEx::OnOK() { LoadOrStore(Store); }

void CSystemInfoEx::EditRow(int item) {
    WCHAR label[kCellUnits];
    m_list.GetItemText(item, 0, label, kCellUnits);  // empty below the last row
    if (!IsEditable(label)) return;

    CInputDlg input(this, m_list.GetItemText(item, 0), m_list.GetItemText(item, 1));
    if (input.DoModal() == IDOK) m_list.SetItemText(item, 1, input.m_value);
}

BOOL CSystemInfoEx::LoadOrStore(int direction) {
    LibraryCall lib;
    if (!lib.IsLoaded()) return FALSE;
    auto pSetSystemInfoEx = lib.Find<decltype(SetSystemInfoEx)>(u"SetSystemInfoEx");
    auto pGetSystemInfoEx = lib.Find<decltype(GetSystemInfoEx)>(u"GetSystemInfoEx");

    SYSTEM_INFO_EX record;
    std::memset(&record, 0, sizeof record);

    if (direction == Load) {
        if (!pGetSystemInfoEx || !pGetSystemInfoEx(&record)) return FALSE;
        auto row = [&](int r, const QString& label, const QString& value) {
            m_list.InsertItem(r, label);
            m_list.SetItemText(r, 1, value);
        };
        // Month, day, year: the build dates as the unit writes them.
        row(0, QStringLiteral("OS build time"),
            QString::asprintf("%02d/%02d/%04d", static_cast<int>(record.osBuildMonth),
                              static_cast<int>(record.osBuildDay), static_cast<int>(record.osBuildYear)));
        row(1, QStringLiteral("BOOT build time"),
            QString::asprintf("%02d/%02d/%04d", static_cast<int>(record.bootBuildMonth),
                              static_cast<int>(record.bootBuildDay), static_cast<int>(record.bootBuildYear)));
        row(2, QStringLiteral("H/W revision"),
            QString::asprintf("%02d.%02d.%02d", record.hardwareRevision[0], record.hardwareRevision[1],
                              record.hardwareRevision[2]));
        for (int n = 0; n < SIEX_TEXT_FIELDS; ++n)
            row(kFirstTextRow + n, QString::fromUtf16(kFields[n].label), FieldText(record.text[n]));
        return TRUE;
    }

    if (!pSetSystemInfoEx) return FALSE;
    // The unit's current record is read afresh, so every byte the list does not show is
    // written back as it was.
    if (!pGetSystemInfoEx || !pGetSystemInfoEx(&record)) return FALSE;
    for (int r = 0; r < m_list.GetItemCount(); ++r) {
        WCHAR label[kCellUnits];
        m_list.GetItemText(r, 0, label, kCellUnits);
        int field = r - kFirstTextRow;
        if (!IsEditable(label) || field < 0 || field >= SIEX_TEXT_FIELDS) continue;
        WCHAR value[kCellUnits];
        int n = m_list.GetItemText(r, 1, value, kCellUnits);
        char* out = record.text[field];
        for (int i = 0; i < n; ++i) out[i] = static_cast<char>(value[i] & 0xFF);
        out[n] = 0;
    }
    pSetSystemInfoEx(&record);
    return TRUE;
}
