// CKeyAssignDlg: the "Button" page: the assignment of actions to the unit's hardware keys. For now the page is there with its
// template and nothing on it, so that its tab exists and the main dialog creates, shows and
// hides it like every other page.
#pragma once

#include "resource.h"
#include "ui/Dialog.h"

class CKeyAssignDlg : public CDialog {
public:
    explicit CKeyAssignDlg(CWnd* pParent = nullptr);
    enum { IDD = IDD_KEYASSIGN };
};
