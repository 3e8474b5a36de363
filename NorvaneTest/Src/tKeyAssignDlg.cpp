#include "tKeyAssignDlg.h"

CKeyAssignDlg::CKeyAssignDlg(CWnd* pParent) : CDialog(IDD, pParent) {}
