// CSystemInfoEx: the "SystemInfoEx" page: the extended system information record as an editable list. For now the page is there with its
// template and nothing on it, so that its tab exists and the main dialog creates, shows and
// hides it like every other page.
#pragma once

#include "resource.h"
#include "ui/Dialog.h"

class CSystemInfoEx : public CDialog {
public:
    explicit CSystemInfoEx(CWnd* pParent = nullptr);
    enum { IDD = IDD_SYSTEMINFOEX };
};
