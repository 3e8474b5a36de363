// CMFGTest: the "MFGTest" page: a catalogue of the library's identity, manufacturing and
// firmware-version getters. Choosing an item calls its export at once and shows the output
// decoded, a row per field, under the parameter's type.
#pragma once

#include "resource.h"
#include "ui/Dialog.h"

class CMFGTest : public CDialog {
public:
    explicit CMFGTest(CWnd* pParent = nullptr);
    enum { IDD = IDD_MFGTEST };

    // What a value cell shows when no call wrote the output: the library or the export is
    // missing, or the export answered that it failed.
    static const char* const kNotCalled;
    static const char* const kCallFailed;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    const MessageMap* GetMessageMap() const override;

    void OnCbnSelchangeItem();

    CComboBox m_items;
    CListCtrl m_result;
};
