/*
 * Turns the page's control events into calls to norvane.dll. Brightness is read once, when the
 * page initialises, to place the two trackbars; from then on data flows only from the controls to
 * the library. Each handler loads the library for itself through a LibraryCall and returns without
 * effect when the library or a needed export is missing.
 */
#include "BacklightTest.h"

#include <algorithm>

#include "LibraryCall.h"
#include "ui/Debug.h"

CBacklightTest::CBacklightTest(CWnd* pParent) : CDialog(IDD, pParent) {}

const MessageMap* CBacklightTest::GetMessageMap() const {
    static const MessageMap map(CDialog::GetThisMessageMap(), {
        OnCbnSelchange(IDC_BACKLIGHT_MODE, &CBacklightTest::OnCbnSelchangeBacklightMode),
        OnWmHScroll(&CBacklightTest::OnHScroll),
    });
    return &map;
}

void CBacklightTest::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_BACKLIGHT_MODE, m_mode);
    DDX_Control(pDX, IDC_AC_BRIGHTNESS, m_acBrightness);
    DDX_Control(pDX, IDC_BATTERY_BRIGHTNESS, m_batteryBrightness);
}

BOOL CBacklightTest::OnInitDialog() {
    CDialog::OnInitDialog();

    // The list starts at "ON" whatever the light is doing: the page does not read the mode.
    m_mode.SetCurSel(0);

    // Without the library the record keeps what it held (0 and 0 at start).
    ReadBrightness();

    // The range is set before the position, so that SetPos works against 0 to 10.
    m_acBrightness.SetRange(0, 10, FALSE);
    m_batteryBrightness.SetRange(0, 10, FALSE);
    // Capping at 100 keeps the position within the range: 255 becomes 100 and lands on 10. The
    // division drops the units, so 57 shows as 5, and the next scroll writes it back as 50.
    BYTE ac = std::min<BYTE>(m_values[0], 100);
    BYTE battery = std::min<BYTE>(m_values[1], 100);
    m_acBrightness.SetPos(ac / 10);
    m_batteryBrightness.SetPos(battery / 10);
    return TRUE;
}

void CBacklightTest::ReadBrightness() {
    LibraryCall lib;
    ASSERT(lib.IsLoaded());
    if (!lib.IsLoaded()) return;
    auto pGetBacklightValues = lib.Find<decltype(GetBacklightValues)>(u"GetBacklightValues");
    ASSERT(pGetBacklightValues);
    if (!pGetBacklightValues) return;
    pGetBacklightValues(m_values);
}

void CBacklightTest::OnCbnSelchangeBacklightMode() {
    LibraryCall lib;
    ASSERT(lib.IsLoaded());
    if (!lib.IsLoaded()) return;
    auto pBacklightTurnOn = lib.Find<decltype(BacklightTurnOn)>(u"BacklightTurnOn");
    ASSERT(pBacklightTurnOn);
    auto pUseBackLightAlways = lib.Find<decltype(UseBackLightAlways)>(u"UseBackLightAlways");
    ASSERT(pUseBackLightAlways);
    // Both exports must be present before either is called, so a mode is never half applied.
    if (!pBacklightTurnOn || !pUseBackLightAlways) return;

    switch (m_mode.GetCurSel()) {
        case 0:  // "ON"
            pUseBackLightAlways(0);
            pBacklightTurnOn(1);
            break;
        case 1:  // "OFF"
            pUseBackLightAlways(0);
            pBacklightTurnOn(0);
            break;
        case 2:  // "Always ON"
            pUseBackLightAlways(1);
            break;
        // No selection (-1) calls nothing.
        default:
            break;
    }
}

// Every scroll message of either trackbar writes both levels, the one that did not move too.
void CBacklightTest::OnHScroll(UINT, UINT, CWnd*) {
    LibraryCall lib;
    ASSERT(lib.IsLoaded());
    if (!lib.IsLoaded()) return;
    auto pSetBacklightValues = lib.Find<decltype(SetBacklightValues)>(u"SetBacklightValues");
    ASSERT(pSetBacklightValues);
    if (!pSetBacklightValues) return;

    // Positions 0 to 10 become 0 to 100, which fits a byte: 7 gives 70. m_values is not updated
    // here.
    BYTE values[2];
    values[0] = static_cast<BYTE>(m_acBrightness.GetPos() * 10);
    values[1] = static_cast<BYTE>(m_batteryBrightness.GetPos() * 10);
    pSetBacklightValues(values);
}
