// CSystemInfo: the "SystemInfo" page: the system information report as a tree. For now the page is there with its
// template and nothing on it, so that its tab exists and the main dialog creates, shows and
// hides it like every other page.
#pragma once

#include "resource.h"
#include "ui/Dialog.h"

class CSystemInfo : public CDialog {
public:
    explicit CSystemInfo(CWnd* pParent = nullptr);
    enum { IDD = IDD_SYSTEMINFO };
};
