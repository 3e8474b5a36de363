#include "EtcTest.h"

#include "LibraryCall.h"
#include "ui/Debug.h"

namespace {
// The LED state list's "BLINK" entry.
constexpr BYTE kLedBlink = 2;
}  // namespace

CEtcTest::CEtcTest(CWnd* pParent) : CDialog(IDD, pParent) {}

const MessageMap* CEtcTest::GetMessageMap() const {
    static const MessageMap map(CDialog::GetThisMessageMap(), {
        OnBnClicked(IDC_WIFI_POWER, &CEtcTest::OnBnClickedWifiPower),
        OnBnClicked(IDC_BT_POWER, &CEtcTest::OnBnClickedBtPower),
        OnCbnSelchange(IDC_LED_COLOR, &CEtcTest::OnCbnSelchangeLed),
        OnCbnSelchange(IDC_LED_STATE, &CEtcTest::OnCbnSelchangeLed),
        OnBnClicked(IDC_AUTO_HIDE, &CEtcTest::OnBnClickedAutoHide),
        OnCbnSelchange(IDC_IPM_MODE, &CEtcTest::OnCbnSelchangeIpmMode),
    });
    return &map;
}

void CEtcTest::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_AUTO_HIDE, m_autoHide);
    DDX_Control(pDX, IDC_LED_STATE, m_ledState);
    DDX_Control(pDX, IDC_LED_COLOR, m_ledColor);
    DDX_Control(pDX, IDC_IPM_MODE, m_ipmMode);
}

BOOL CEtcTest::OnInitDialog() {
    CDialog::OnInitDialog();
    // Fixed start: "RED", "OFF", "D0CS", Auto Hide cleared, both power buttons "On".
    m_ledColor.SetCurSel(0);
    m_ledState.SetCurSel(0);
    m_ipmMode.SetCurSel(0);
    return TRUE;
}

void CEtcTest::TogglePower(int buttonId, const WCHAR* exportName) {
    LibraryCall lib;
    ASSERT(lib.IsLoaded());
    if (!lib.IsLoaded()) return;
    auto pTurnon = lib.Find<BOOL(DWORD)>(exportName);
    ASSERT(pTurnon);
    if (!pTurnon) return;

    CWnd* button = GetDlgItem(buttonId);
    if (button->GetWindowText() == QStringLiteral("On")) {
        pTurnon(1);
        button->SetWindowText(QStringLiteral("Off"));
    } else {
        pTurnon(0);
        button->SetWindowText(QStringLiteral("On"));
    }
}

void CEtcTest::OnBnClickedWifiPower() { TogglePower(IDC_WIFI_POWER, u"WLanTurnon"); }

void CEtcTest::OnBnClickedBtPower() { TogglePower(IDC_BT_POWER, u"BTTurnon"); }

// Either list sends both selections, so the LED shows the pair the lists display. "BLINK"
// returns only after the blink, about 1.6 s: the page does not respond meanwhile.
void CEtcTest::OnCbnSelchangeLed() {
    LibraryCall lib;
    ASSERT(lib.IsLoaded());
    if (!lib.IsLoaded()) return;
    auto pScanLEDTurnOn = lib.Find<decltype(ScanLEDTurnOn)>(u"ScanLEDTurnOn");
    ASSERT(pScanLEDTurnOn);
    if (!pScanLEDTurnOn) return;

    BYTE colour = static_cast<BYTE>(m_ledColor.GetCurSel());
    BYTE state = static_cast<BYTE>(m_ledState.GetCurSel());
    if (state == kLedBlink) {
        // Nothing is painted while the blink holds this thread: the dropped list is closed and
        // the page painted first, so the page shows the choice, not a list left open.
        m_ledColor.ShowDropDown(FALSE);
        m_ledState.ShowDropDown(FALSE);
        UpdateWindow();
    }
    pScanLEDTurnOn(colour, state);
}

// The box has already changed its mark when the click arrives.
void CEtcTest::OnBnClickedAutoHide() {
    LibraryCall lib;
    ASSERT(lib.IsLoaded());
    if (!lib.IsLoaded()) return;
    auto pHideTaskBar = lib.Find<decltype(HideTaskBar)>(u"HideTaskBar");
    ASSERT(pHideTaskBar);
    if (!pHideTaskBar) return;

    pHideTaskBar(m_autoHide.GetCheck() == BST_CHECKED ? 1 : 0);
}

// "D0CS" 0, "104MHZ" 1, "416MHZ" 2, "624MHZ" 3: the index is the mode.
void CEtcTest::OnCbnSelchangeIpmMode() {
    LibraryCall lib;
    ASSERT(lib.IsLoaded());
    if (!lib.IsLoaded()) return;
    auto pSetIPMMode = lib.Find<decltype(SetIPMMode)>(u"SetIPMMode");
    ASSERT(pSetIPMMode);
    if (!pSetIPMMode) return;

    pSetIPMMode(static_cast<DWORD>(m_ipmMode.GetCurSel()));
}
