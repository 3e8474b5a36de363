// CKeyAssignDlg: the "Button" page: assigns one of four actions to one of the unit's 29
// hardware keys (its default behaviour, no function, the bar-code scan, or starting an
// application). The page writes the assignment under HKEY_CURRENT_USER\ControlPanel\Keybd\<key>
// and signals "UpdateUserActionTableEvent" so the key handling reads it; it never reads an
// assignment back and does not use norvane.dll.
#pragma once

#include "resource.h"
#include "ui/Dialog.h"

enum AssignMode {
    AssignDefault = 0,      // an empty value: the key's own behaviour
    AssignNoFunction = 1,   // "##"
    AssignScan = 2,         // "$$"
    AssignApplication = 3,  // the application's path
};

class CKeyAssignDlg : public CDialog {
public:
    explicit CKeyAssignDlg(CWnd* pParent = nullptr);
    enum { IDD = IDD_KEYASSIGN };

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    const MessageMap* GetMessageMap() const override;

    void OnCbnSelchangeKey();
    void OnBnClickedDefault();
    void OnBnClickedNoFunction();
    void OnBnClickedScan();
    void OnBnClickedApplication();

    void Assign(AssignMode mode, const WCHAR* application);
    static void WriteKeyAssignment(const WCHAR* keyName, AssignMode mode, const WCHAR* application);

    CComboBox m_keyList;
    int m_selectedKey = 0;
};
