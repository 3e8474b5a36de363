// CEtcTest: the "Etc" page. Two buttons switch the wireless LAN and Bluetooth radios (each
// names the state its next press sets), two lists drive the status LED, a check box sets the
// task bar's auto-hide and a list picks the CPU power mode. The page reads nothing at start.
#pragma once

#include "resource.h"
#include "ui/Dialog.h"

class CEtcTest : public CDialog {
public:
    explicit CEtcTest(CWnd* pParent = nullptr);
    enum { IDD = IDD_ETC };

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    const MessageMap* GetMessageMap() const override;

    void OnBnClickedWifiPower();
    void OnBnClickedBtPower();
    void OnCbnSelchangeLed();
    void OnBnClickedAutoHide();
    void OnCbnSelchangeIpmMode();

    CButton m_autoHide;
    CComboBox m_ledState;
    CComboBox m_ledColor;
    CComboBox m_ipmMode;

private:
    // A radio's power button: "On" switches it on (the button then reads "Off"), anything
    // else switches it off (the button then reads "On").
    void TogglePower(int buttonId, const WCHAR* exportName);
};
