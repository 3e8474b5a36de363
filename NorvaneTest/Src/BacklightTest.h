// CBacklightTest: the "Backlight" page. The mode list switches the backlight on, off or
// always on; the two trackbars set the brightness on external power and on battery, 0 to 100
// in steps of ten.
#pragma once

#include "resource.h"
#include "ui/Dialog.h"

class CBacklightTest : public CDialog {
public:
    explicit CBacklightTest(CWnd* pParent = nullptr);
    enum { IDD = IDD_BACKLIGHT };

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    const MessageMap* GetMessageMap() const override;

    void OnCbnSelchangeBacklightMode();
    void OnHScroll(UINT nSBCode, UINT nPos, CWnd* pScrollBar);

    CComboBox m_mode;
    CSliderCtrl m_acBrightness;
    CSliderCtrl m_batteryBrightness;

private:
    void ReadBrightness();

    // Byte 0: brightness on external power; byte 1: on battery.
    BYTE m_values[2] = {0, 0};
};
