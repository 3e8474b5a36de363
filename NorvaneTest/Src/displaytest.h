// CDisplayTest: the "Diplay" page. The angle list rotates the display; the two radio buttons
// enable or disable the touch panel. Every action is silent when the library or its export
// is missing.
#pragma once

#include "resource.h"
#include "ui/Dialog.h"

class CDisplayTest : public CDialog {
public:
    explicit CDisplayTest(CWnd* pParent = nullptr);
    enum { IDD = IDD_DISPLAY };

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    const MessageMap* GetMessageMap() const override;

    void OnCbnSelchangeRotateAngle();
    void OnBnClickedTouchDisable();
    void OnBnClickedTouchEnable();

    CComboBox m_angle;
};
