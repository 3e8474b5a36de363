// CScannerTest: the "Scanner" page. One button switches the scanner's power, one the
// vibrator (each names the state its next press sets), and "ON" starts a timed vibration of
// the duration the list shows.
#pragma once

#include "resource.h"
#include "ui/Dialog.h"

class CScannerTest : public CDialog {
public:
    explicit CScannerTest(CWnd* pParent = nullptr);
    enum { IDD = IDD_SCANNER };

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    const MessageMap* GetMessageMap() const override;

    void OnBnClickedScannerPower();
    void OnBnClickedVibratorPower();
    void OnBnClickedVibratorStart();

    CComboBox m_duration;
};
