/*
 * Drives the scanner and the vibrator through library exports looked up by name at each press.
 * Each handler makes its own LibraryCall, checks it, finds one export and only then calls it, so
 * no handle or pointer is kept between presses. The state of both toggles lives only in their
 * buttons' texts, which choose the argument and are rewritten after the call. The duration list
 * must be bound by DoDataExchange before its selection is set or read.
 */
#include "ScannerTest.h"

#include "LibraryCall.h"
#include "ui/Debug.h"

CScannerTest::CScannerTest(CWnd* pParent) : CDialog(IDD, pParent) {}

const MessageMap* CScannerTest::GetMessageMap() const {
    static const MessageMap map(CDialog::GetThisMessageMap(), {
        OnBnClicked(IDC_SCANNER_POWER, &CScannerTest::OnBnClickedScannerPower),
        OnBnClicked(IDC_VIBRATOR_POWER, &CScannerTest::OnBnClickedVibratorPower),
        OnBnClicked(IDC_VIBRATOR_START, &CScannerTest::OnBnClickedVibratorStart),
    });
    return &map;
}

void CScannerTest::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_VIBRATOR_DURATION, m_duration);
}

BOOL CScannerTest::OnInitDialog() {
    // Runs first because it binds m_duration, which the next line already uses.
    CDialog::OnInitDialog();
    m_duration.SetCurSel(0);  // "1ms"
    return TRUE;
}

// Reports a missing library and a missing export alike.
void CScannerTest::OnBnClickedScannerPower() {
    LibraryCall lib;
    ASSERT(lib.IsLoaded());
    if (!lib.IsLoaded()) return;
    auto pScannerTurnon = lib.Find<decltype(ScannerTurnon)>(u"ScannerTurnon");
    ASSERT(pScannerTurnon);
    if (!pScannerTurnon) return;

    CWnd* button = GetDlgItem(IDC_SCANNER_POWER);
    // The text is the next action, not the present state: "On" sends 1 and becomes "Off", so the
    // following press sends 0. The unit is never asked, and the export's result is not looked at.
    if (button->GetWindowText() == QStringLiteral("On")) {
        pScannerTurnon(1);
        button->SetWindowText(QStringLiteral("Off"));
    } else {
        pScannerTurnon(0);
        button->SetWindowText(QStringLiteral("On"));
    }
}

// Without the library the toggle stops silently; a library without the export is reported.
void CScannerTest::OnBnClickedVibratorPower() {
    LibraryCall lib;
    if (!lib.IsLoaded()) return;
    auto pVibratorTurnon = lib.Find<decltype(VibratorTurnon)>(u"VibratorTurnon");
    ASSERT(pVibratorTurnon);
    if (!pVibratorTurnon) return;

    CWnd* button = GetDlgItem(IDC_VIBRATOR_POWER);
    if (button->GetWindowText() == QStringLiteral("On")) {
        pVibratorTurnon(1);
        button->SetWindowText(QStringLiteral("Off"));
    } else {
        pVibratorTurnon(0);
        button->SetWindowText(QStringLiteral("On"));
    }
}

// "1ms" 1, "2ms" 2, "3ms" 3, read before the library is loaded; silent when anything is
// missing. The button's text never changes.
void CScannerTest::OnBnClickedVibratorStart() {
    DWORD duration = static_cast<DWORD>(m_duration.GetCurSel() + 1);
    LibraryCall lib;
    if (!lib.IsLoaded()) return;
    auto pVibratorOn_wDelay = lib.Find<decltype(VibratorOn_wDelay)>(u"VibratorOn_wDelay");
    if (pVibratorOn_wDelay) pVibratorOn_wDelay(duration);
}
