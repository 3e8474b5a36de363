#include "PowerTest.h"

#include "LibraryCall.h"
#include "ui/Debug.h"

namespace {

// Seconds behind each entry of the two time-out lists.
const DWORD kAcTimeouts[6] = {60, 120, 300, 600, 900, 1800};
const DWORD kBatteryTimeouts[5] = {60, 120, 180, 240, 300};

// The first entry at least as long as the time-out; the last when none is.
int EntryFor(const DWORD* table, int count, DWORD timeout) {
    for (int i = 0; i < count; ++i)
        if (table[i] >= timeout) return i;
    return count - 1;
}

}  // namespace

CPowerTest::CPowerTest(CWnd* pParent) : CDialog(IDD, pParent) {}

const MessageMap* CPowerTest::GetMessageMap() const {
    static const MessageMap map(CDialog::GetThisMessageMap(), {
        OnCbnSelchange(IDC_AC_TIMEOUT, &CPowerTest::OnCbnSelchangeTimeout),
        OnCbnSelchange(IDC_BATTERY_TIMEOUT, &CPowerTest::OnCbnSelchangeTimeout),
        OnCbnSelchange(IDC_POWER_BUTTON, &CPowerTest::OnCbnSelchangePowerButton),
        OnBnClicked(IDC_IMAGE_UPGRADE, &CPowerTest::OnBnClickedImageUpgrade),
        OnBnClicked(IDC_REBOOT, &CPowerTest::OnBnClickedReboot),
    });
    return &map;
}

void CPowerTest::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_POWER_BUTTON, m_powerButton);
    DDX_Control(pDX, IDC_AC_TIMEOUT, m_acTimeout);
    DDX_Control(pDX, IDC_BATTERY_TIMEOUT, m_batteryTimeout);
}

BOOL CPowerTest::OnInitDialog() {
    CDialog::OnInitDialog();

    // Without the library both stay 0 and the lists show their first entries.
    DWORD battery = 0;
    DWORD ac = 0;
    ReadTimeouts(&battery, &ac);

    m_batteryTimeout.SetCurSel(EntryFor(kBatteryTimeouts, 5, battery));
    m_acTimeout.SetCurSel(EntryFor(kAcTimeouts, 6, ac));
    // "Enable" whatever the button is: the page does not read it.
    m_powerButton.SetCurSel(1);
    return TRUE;
}

void CPowerTest::ReadTimeouts(DWORD* battery, DWORD* ac) {
    LibraryCall lib;
    ASSERT(lib.IsLoaded());
    if (!lib.IsLoaded()) return;
    auto pGetSuspendTimeout = lib.Find<decltype(GetSuspendTimeout)>(u"GetSuspendTimeout");
    ASSERT(pGetSuspendTimeout);
    if (!pGetSuspendTimeout) return;
    pGetSuspendTimeout(battery, ac);
}

// Either list writes both time-outs, battery first.
void CPowerTest::OnCbnSelchangeTimeout() {
    LibraryCall lib;
    ASSERT(lib.IsLoaded());
    if (!lib.IsLoaded()) return;
    auto pSetSuspendTimeout = lib.Find<decltype(SetSuspendTimeout)>(u"SetSuspendTimeout");
    ASSERT(pSetSuspendTimeout);
    if (!pSetSuspendTimeout) return;

    int ac = m_acTimeout.GetCurSel();
    int battery = m_batteryTimeout.GetCurSel();
    if (ac < 0 || battery < 0) return;
    pSetSuspendTimeout(&kBatteryTimeouts[battery], &kAcTimeouts[ac]);
}

// "Disable" disables the button; "Enable" and the empty third entry enable it.
void CPowerTest::OnCbnSelchangePowerButton() {
    LibraryCall lib;
    ASSERT(lib.IsLoaded());
    if (!lib.IsLoaded()) return;
    auto pEnablePowerButton = lib.Find<decltype(EnablePowerButton)>(u"EnablePowerButton");
    ASSERT(pEnablePowerButton);
    if (!pEnablePowerButton) return;

    pEnablePowerButton(m_powerButton.GetCurSel() == 0 ? 0 : 1);
}

void CPowerTest::OnBnClickedImageUpgrade() {
    LibraryCall lib;
    ASSERT(lib.IsLoaded());
    if (!lib.IsLoaded()) return;
    auto pAutoDownloadMode = lib.Find<decltype(AutoDownloadMode)>(u"AutoDownloadMode");
    ASSERT(pAutoDownloadMode);
    if (!pAutoDownloadMode) return;
    pAutoDownloadMode();
}

// A warm boot through the power manager; when the unit restarts inside the call, nothing
// after it runs.
void CPowerTest::OnBnClickedReboot() {
    LibraryCall lib;
    ASSERT(lib.IsLoaded());
    if (!lib.IsLoaded()) return;
    auto pWarmBoot = lib.Find<decltype(WarmBoot)>(u"WarmBoot");
    ASSERT(pWarmBoot);
    if (!pWarmBoot) return;
    pWarmBoot();
}
