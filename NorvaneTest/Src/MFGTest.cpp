#include "MFGTest.h"

CMFGTest::CMFGTest(CWnd* pParent) : CDialog(IDD, pParent) {}
