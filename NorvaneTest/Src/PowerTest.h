// CPowerTest: the "Power" page. Two lists choose the suspend time-outs on external power and
// on battery, a list enables or disables the power button, and two buttons restart the unit:
// into the image-download mode, or a warm boot.
#pragma once

#include "resource.h"
#include "ui/Dialog.h"

class CPowerTest : public CDialog {
public:
    explicit CPowerTest(CWnd* pParent = nullptr);
    enum { IDD = IDD_POWER };

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    const MessageMap* GetMessageMap() const override;

    void OnCbnSelchangeTimeout();
    void OnCbnSelchangePowerButton();
    void OnBnClickedImageUpgrade();
    void OnBnClickedReboot();

    CComboBox m_powerButton;
    CComboBox m_acTimeout;
    CComboBox m_batteryTimeout;

private:
    void ReadTimeouts(DWORD* battery, DWORD* ac);
};
