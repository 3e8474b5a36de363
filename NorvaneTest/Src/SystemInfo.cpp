#include "SystemInfo.h"

CSystemInfo::CSystemInfo(CWnd* pParent) : CDialog(IDD, pParent) {}
