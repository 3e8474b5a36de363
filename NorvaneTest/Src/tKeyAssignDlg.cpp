#include "tKeyAssignDlg.h"

#include <iterator>
#include <string_view>

#include "norvane/key_names.h"

namespace {

// The names shown in the key list, which are also the names of the keys' registry subkeys.
using nv::keys::kKeyNames;

// The one application the page assigns.
const WCHAR kApplication[] = u"\\Windows\\pWord.exe";

constexpr int kPathUnits = 260;
// The options the key is created with, as the key handling's layout has always been written.
constexpr DWORD kCreateOptions = 1;

}  // namespace

CKeyAssignDlg::CKeyAssignDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

const MessageMap* CKeyAssignDlg::GetMessageMap() const {
    static const MessageMap map(CDialog::GetThisMessageMap(), {
        OnCbnSelchange(IDC_KEY_LIST, &CKeyAssignDlg::OnCbnSelchangeKey),
        OnBnClicked(IDC_ASSIGN_DEFAULT, &CKeyAssignDlg::OnBnClickedDefault),
        OnBnClicked(IDC_ASSIGN_NO_FUNCTION, &CKeyAssignDlg::OnBnClickedNoFunction),
        OnBnClicked(IDC_ASSIGN_SCAN, &CKeyAssignDlg::OnBnClickedScan),
        OnBnClicked(IDC_ASSIGN_APPLICATION, &CKeyAssignDlg::OnBnClickedApplication),
    });
    return &map;
}

void CKeyAssignDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_KEY_LIST, m_keyList);
}

BOOL CKeyAssignDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    for (const WCHAR* name : kKeyNames) m_keyList.AddString(QString::fromUtf16(name));
    m_selectedKey = 0;
    m_keyList.SetCurSel(0);
    return TRUE;
}

void CKeyAssignDlg::OnCbnSelchangeKey() { m_selectedKey = m_keyList.GetCurSel(); }

void CKeyAssignDlg::OnBnClickedDefault() { Assign(AssignDefault, nullptr); }
void CKeyAssignDlg::OnBnClickedNoFunction() { Assign(AssignNoFunction, nullptr); }
void CKeyAssignDlg::OnBnClickedScan() { Assign(AssignScan, nullptr); }
void CKeyAssignDlg::OnBnClickedApplication() { Assign(AssignApplication, kApplication); }

// The selected key's entry of the key table; nothing is written while no key is selected.
void CKeyAssignDlg::Assign(AssignMode mode, const WCHAR* application) {
    constexpr int count = static_cast<int>(std::size(kKeyNames));
    if (m_selectedKey < 0 || m_selectedKey >= count) return;
    WriteKeyAssignment(kKeyNames[m_selectedKey], mode, application);
}

// Writes the value, closes the key and flushes the root before it signals, so the key
// handling, woken by the event, finds the new value on storage.
void CKeyAssignDlg::WriteKeyAssignment(const WCHAR* keyName, AssignMode mode, const WCHAR* application) {
    WCHAR path[kPathUnits];
    wsprintfW(path, u"ControlPanel\\Keybd\\%s", keyName);

    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, kCreateOptions, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) == ERROR_SUCCESS) {
        // The characters alone: no terminating zero is stored.
        const WCHAR* data = u"";
        switch (mode) {
            case AssignDefault: data = u""; break;
            case AssignNoFunction: data = u"##"; break;
            case AssignScan: data = u"$$"; break;
            case AssignApplication: data = application ? application : u""; break;
        }
        DWORD size = static_cast<DWORD>(std::u16string_view(data).size() * sizeof(WCHAR));
        RegSetValueExW(key, u"UserAssignApplication", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), size);
        RegCloseKey(key);
    }
    RegFlushKey(HKEY_CURRENT_USER);

    if (HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"UpdateUserActionTableEvent")) {
        SetEvent(event);
        CloseHandle(event);
    }
}
