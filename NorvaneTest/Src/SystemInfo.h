// CSystemInfo: the "SystemInfo" page: the library's system information report as a tree
// (model, build stamps, serial number, the wireless LAN, Bluetooth and scanner modules). The
// tree is built once, while the page is created, and never refreshed.
#pragma once

#include "resource.h"
#include "ui/Dialog.h"

class CSystemInfo : public CDialog {
public:
    explicit CSystemInfo(CWnd* pParent = nullptr);
    enum { IDD = IDD_SYSTEMINFO };

    CTreeCtrl& Tree() { return m_tree; }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    CTreeCtrl m_tree;
};
