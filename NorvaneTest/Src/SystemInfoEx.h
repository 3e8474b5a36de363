// CSystemInfoEx: the "SystemInfoEx" page: the unit's extended system information record as a
// two-column list. The ten manufacturing text fields can be changed in place (double click,
// then "Input Dialog"); OK on this page writes the list back into the unit's record.
//
// CInputDlg: "Input Dialog", which edits one value under a prompt.
#pragma once

#include <QString>

#include "resource.h"
#include "ui/Dialog.h"

class CInputDlg : public CDialog {
public:
    CInputDlg(CWnd* pParent, const QString& prompt, const QString& value);
    enum { IDD = IDD_INPUT };

    QString m_prompt;
    QString m_value;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
};

class CSystemInfoEx : public CDialog {
public:
    explicit CSystemInfoEx(CWnd* pParent = nullptr);
    enum { IDD = IDD_SYSTEMINFOEX };

    enum Direction { Load = 0, Store = 1 };
    // Loads the unit's record into the list, or stores the list into the unit's record.
    BOOL LoadOrStore(int direction);

    CListCtrl& List() { return m_list; }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    void OnOK() override;

    // Double click on a row: edits the row's value when its label is an editable field.
    void EditRow(int item);

    CListCtrl m_list;
};
