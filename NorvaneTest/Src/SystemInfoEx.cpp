#include "SystemInfoEx.h"

CSystemInfoEx::CSystemInfoEx(CWnd* pParent) : CDialog(IDD, pParent) {}
