#include "displaytest.h"

#include "LibraryCall.h"

namespace {

// The display orientation code of each entry: 0, 90, 180 and 270 degrees. 270 is 4, not 3.
const DWORD kOrientations[4] = {DMDO_0, DMDO_90, DMDO_180, DMDO_270};

}  // namespace

CDisplayTest::CDisplayTest(CWnd* pParent) : CDialog(IDD, pParent) {}

const MessageMap* CDisplayTest::GetMessageMap() const {
    static const MessageMap map(CDialog::GetThisMessageMap(), {
        OnCbnSelchange(IDC_ROTATE_ANGLE, &CDisplayTest::OnCbnSelchangeRotateAngle),
        OnBnClicked(IDC_TOUCH_DISABLE, &CDisplayTest::OnBnClickedTouchDisable),
        OnBnClicked(IDC_TOUCH_ENABLE, &CDisplayTest::OnBnClickedTouchEnable),
    });
    return &map;
}

void CDisplayTest::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_ROTATE_ANGLE, m_angle);
}

BOOL CDisplayTest::OnInitDialog() {
    CDialog::OnInitDialog();
    // Fixed start: touch enabled, "0 degree"; the page reads neither from the unit.
    CheckDlgButton(IDC_TOUCH_ENABLE, BST_CHECKED);
    m_angle.SetCurSel(0);
    return TRUE;
}

void CDisplayTest::OnCbnSelchangeRotateAngle() {
    int selected = m_angle.GetCurSel();
    LibraryCall lib;
    if (!lib.IsLoaded()) return;
    auto pDisplayRotate = lib.Find<decltype(DisplayRotate)>(u"DisplayRotate");
    if (pDisplayRotate && selected >= 0 && selected < 4) pDisplayRotate(kOrientations[selected]);
}

void CDisplayTest::OnBnClickedTouchDisable() {
    LibraryCall lib;
    if (!lib.IsLoaded()) return;
    auto pTouchPannelControl = lib.Find<decltype(TouchPannelControl)>(u"TouchPannelControl");
    if (pTouchPannelControl) pTouchPannelControl(0);
}

// Both radio buttons stay greyed while the panel comes up: the call, then a one-second wait on
// this thread, during which the window does not respond. They are painted grey before the
// call, since nothing is painted while the thread waits.
void CDisplayTest::OnBnClickedTouchEnable() {
    LibraryCall lib;
    if (!lib.IsLoaded()) return;
    auto pTouchPannelControl = lib.Find<decltype(TouchPannelControl)>(u"TouchPannelControl");
    if (!pTouchPannelControl) return;

    GetDlgItem(IDC_TOUCH_ENABLE)->EnableWindow(FALSE);
    GetDlgItem(IDC_TOUCH_DISABLE)->EnableWindow(FALSE);
    GetDlgItem(IDC_TOUCH_ENABLE)->UpdateWindow();
    GetDlgItem(IDC_TOUCH_DISABLE)->UpdateWindow();
    pTouchPannelControl(1);
    Sleep(1000);
    GetDlgItem(IDC_TOUCH_ENABLE)->EnableWindow(TRUE);
    GetDlgItem(IDC_TOUCH_DISABLE)->EnableWindow(TRUE);
}
