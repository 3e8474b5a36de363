// CMFGTest: the "MFGTest" page: the identity, manufacturing and version getters one at a time. For now the page is there with its
// template and nothing on it, so that its tab exists and the main dialog creates, shows and
// hides it like every other page.
#pragma once

#include "resource.h"
#include "ui/Dialog.h"

class CMFGTest : public CDialog {
public:
    explicit CMFGTest(CWnd* pParent = nullptr);
    enum { IDD = IDD_MFGTEST };
};
