// Every dialog template of NorvaneTest, as data: ids, kinds, texts, rectangles in dialog
// units (x, y, width, height), styles and the combo boxes' list data. The dialog layer turns
// the rectangles into pixels with the base units of the template's font.
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <vector>

#include "resource.h"
#include "ui/Template.h"

namespace {

using ui::ControlTemplate;
using ui::DialogTemplate;
using ui::Kind;

// The base of every control style below. Without WS_VISIBLE a control would be created hidden.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kLabel = kChild | SS_LEFT;
// No tab stop here or on labels, so the Tab key passes over them.
constexpr DWORD kGroupBox = kChild | BS_GROUPBOX;
constexpr DWORD kButton = kChild | BS_PUSHBUTTON | WS_TABSTOP;
// The AUTO kinds of check box and radio button change their own mark when clicked, so a page needs
// no handler just for that.
constexpr DWORD kCheckBox = kChild | BS_AUTOCHECKBOX | WS_TABSTOP;
// No tab stop by itself: the first radio button of a set adds WS_GROUP and WS_TABSTOP in its own
// row, and the arrow keys move within the set. "Touch enable" does this for "Touch disable".
constexpr DWORD kRadio = kChild | BS_AUTORADIOBUTTON;
// The user can pick an entry but not type one, which lets a page work with the entry's index
// alone.
constexpr DWORD kDropList = kChild | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kTrackbar = kChild | TBS_HORZ | TBS_BOTH | TBS_AUTOTICKS | WS_TABSTOP;

// A page: a child dialog without caption in the unit's system font.
constexpr DWORD kPage = WS_CHILD | DS_SETFONT;

// Entry order in a list is part of the pages' logic, because handlers use the index and not the
// text. "2ms" is index 1 and the scanner page sends 1 + 1 = 2; "270 degree" is index 3 and picks
// the fourth orientation code. Inserting or reordering entries means changing the handler too.
// Button texts matter as well: the scanner page compares them with "On", so its two toggles must
// start with exactly that text. An id needs to be unique only within its dialog: 1058 is a list on
// one page and a radio button on another.
const std::vector<DialogTemplate> kTemplates = {
    {IDD_NORVANETEST_DIALOG, "NorvaneTest",
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, WS_EX_CAPTIONOKBTN,
     133, 115, "System", 8,
     {
         {IDC_TAB, Kind::TabStrip, "", 4, 3, 123, 107, kChild | WS_TABSTOP},
     }},

    {IDD_BACKLIGHT, "", kPage, 0, 101, 75, "System", 10,
     {
         {IDC_BACKLIGHT_MODE, Kind::DropList, "", 53, 13, 34, 30, kDropList, {"ON", "OFF", "Always ON"}},
         {IDC_AC_BRIGHTNESS, Kind::Trackbar, "", 26, 37, 75, 16, kTrackbar},
         {IDC_BATTERY_BRIGHTNESS, Kind::Trackbar, "", 27, 53, 74, 16, kTrackbar},
         {IDC_STATIC, Kind::Label, "Backlight", 19, 14, 30, 8, kLabel},
         {IDC_STATIC, Kind::Label, "AC:", 14, 43, 13, 8, kLabel},
         {IDC_STATIC, Kind::Label, "Battery:", 1, 58, 27, 8, kLabel},
         {IDC_STATIC, Kind::GroupBox, "Backlight Brightness", 0, 28, 101, 46, kGroupBox},
         {IDC_STATIC, Kind::GroupBox, "Backlight Control", 0, 2, 101, 27, kGroupBox},
     }},

    {IDD_POWER, "", kPage, 0, 101, 75, "System", 10,
     {
         {IDC_AC_TIMEOUT, Kind::DropList, "", 4, 15, 39, 30, kDropList,
          {"1min", "2mim", "5min", "10min", "15min", "30min"}},
         {IDC_BATTERY_TIMEOUT, Kind::DropList, "", 53, 15, 39, 30, kDropList,
          {"1min", "2mim", "3min", "4min", "5min"}},
         {IDC_POWER_BUTTON, Kind::DropList, "", 53, 33, 38, 30, kDropList, {"Disable", "Enable", ""}},
         {IDC_REBOOT, Kind::PushButton, "Reboot", 6, 61, 86, 10, kButton},
         {IDC_STATIC, Kind::Label, "AC:", 7, 7, 13, 8, kLabel},
         {IDC_STATIC, Kind::Label, "Battery:", 54, 7, 27, 8, kLabel},
         {IDC_STATIC, Kind::Label, "On/Off button", 4, 34, 50, 8, kLabel},
         {IDC_STATIC, Kind::GroupBox, "Suspend Timeout", 3, 0, 97, 31, kGroupBox},
         {IDC_IMAGE_UPGRADE, Kind::PushButton, "Image Upgrade", 6, 48, 86, 11, kButton},
     }},

    {IDD_ETC, "", kPage, 0, 103, 88, "System", 10,
     {
         {IDC_WIFI_POWER, Kind::PushButton, "On", 8, 10, 38, 12, kButton},
         {IDC_BT_POWER, Kind::PushButton, "On", 58, 11, 38, 12, kButton},
         {IDC_LED_COLOR, Kind::DropList, "", 48, 32, 48, 30, kDropList, {"RED", "BLUE", "GREEN"}},
         {IDC_LED_STATE, Kind::DropList, "", 48, 46, 48, 30, kDropList, {"OFF", "ON", "BLINK"}},
         {IDC_AUTO_HIDE, Kind::CheckBox, "Auto Hide", 4, 70, 43, 10, kCheckBox},
         {IDC_STATIC, Kind::Label, "Color", 14, 33, 18, 8, kLabel},
         {IDC_STATIC, Kind::Label, "Status", 11, 47, 22, 8, kLabel},
         {IDC_STATIC, Kind::GroupBox, "LED Control", 2, 25, 101, 35, kGroupBox},
         {IDC_STATIC, Kind::GroupBox, "WiFi Power", 3, 2, 47, 23, kGroupBox},
         {IDC_STATIC, Kind::GroupBox, "Taskbar", 3, 61, 46, 24, kGroupBox},
         {IDC_STATIC, Kind::GroupBox, "BT Power", 54, 2, 45, 23, kGroupBox},
         {IDC_IPM_MODE, Kind::DropList, "", 54, 70, 44, 32, kDropList, {"D0CS", "104MHZ", "416MHZ", "624MHZ"}},
         {IDC_STATIC, Kind::GroupBox, "IPM mode", 51, 61, 51, 24, kGroupBox},
     }},

    {IDD_SCANNER, "", kPage, 0, 103, 89, "System", 10,
     {
         {IDC_SCANNER_POWER, Kind::PushButton, "On", 9, 12, 81, 13, kButton},
         {IDC_VIBRATOR_POWER, Kind::PushButton, "On", 9, 38, 81, 13, kButton},
         {IDC_VIBRATOR_DURATION, Kind::DropList, "", 11, 67, 36, 35, kDropList, {"1ms", "2ms", "3ms"}},
         {IDC_VIBRATOR_START, Kind::PushButton, "ON", 57, 67, 30, 13, kButton},
         {IDC_STATIC, Kind::GroupBox, "Scanner power", 5, 1, 94, 27, kGroupBox},
         {IDC_STATIC, Kind::GroupBox, "Vibrator Power", 5, 28, 93, 28, kGroupBox},
         {IDC_STATIC, Kind::GroupBox, "Vibrator Power Auto", 5, 57, 93, 28, kGroupBox},
     }},

    {IDD_DISPLAY, "", kPage, 0, 103, 88, "System", 10,
     {
         {IDC_STATIC, Kind::Label, "Angle", 15, 16, 19, 8, kLabel},
         {IDC_ROTATE_ANGLE, Kind::DropList, "", 38, 14, 48, 30, kDropList,
          {"0 degree", "90 degree", "180 degree", "270 degree"}},
         {IDC_STATIC, Kind::GroupBox, "Display Rotate", 7, 3, 89, 28, kGroupBox},
         {IDC_TOUCH_ENABLE, Kind::RadioButton, "Touch enable", 14, 41, 60, 10, kRadio | WS_GROUP | WS_TABSTOP},
         {IDC_TOUCH_DISABLE, Kind::RadioButton, "Touch disable", 14, 50, 61, 10, kRadio},
         {IDC_STATIC, Kind::GroupBox, "Touch control", 7, 32, 89, 31, kGroupBox},
     }},

    // The system information page and the extended system information page have no
    // controls in their templates: they build their views themselves.
    {IDD_SYSTEMINFO, "", kPage, 0, 103, 89, "System", 10, {}},
    {IDD_SYSTEMINFOEX, "", kPage, 0, 118, 86, "System", 10, {}},

    // "Input Dialog": no buttons of its own; OK is the caption bar's, Cancel the close box.
    {IDD_INPUT, "Input Dialog", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0,
     99, 47, "System", 10,
     {
         {IDC_INPUT_PROMPT, Kind::Label, "", 8, 9, 84, 8, kLabel},
         {IDC_INPUT_VALUE, Kind::Edit, "", 7, 23, 85, 14, kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
     }},

    {IDD_KEYASSIGN, "", kPage, 0, 105, 86, "System", 10,
     {
         {IDC_STATIC, Kind::Label, "Button:", 6, 10, 24, 8, kLabel},
         {IDC_KEY_LIST, Kind::DropList, "", 38, 9, 50, 41, kDropList},
         {IDC_ASSIGN_DEFAULT, Kind::PushButton, "Default", 0, 29, 50, 27, kButton},
         {IDC_ASSIGN_NO_FUNCTION, Kind::PushButton, "No Function", 50, 29, 50, 27, kButton},
         {IDC_ASSIGN_SCAN, Kind::PushButton, "Scan", 0, 57, 50, 27, kButton},
         {IDC_ASSIGN_APPLICATION, Kind::PushButton, "Application", 50, 57, 50, 27, kButton},
     }},

    {IDD_MFGTEST, "", kPage, 0, 121, 88, "System", 10,
     {
         {IDC_STATIC, Kind::Label, "MFG Items:", 1, 2, 39, 8, kLabel},
         {IDC_MFG_ITEMS, Kind::DropList, "", 42, 2, 77, 52, kDropList},
         {IDC_STATIC, Kind::Label, "Func name:", 1, 16, 40, 8, kLabel},
         {IDC_MFG_FUNC_NAME, Kind::Label, "", 44, 17, 70, 8, kLabel},
         {IDC_MFG_RESULT, Kind::ListView, "", 1, 27, 118, 60, kChild | LVS_REPORT | WS_BORDER | WS_TABSTOP},
     }},
};

}  // namespace

// A view, not a copy: it stays valid because the vector lives for the whole program and is const.
// The vector is filled during start-up, so a static initialiser in another source file must not
// rely on this call.
std::span<const ui::DialogTemplate> AppDialogTemplates() { return kTemplates; }

// Icon 128: the terminal itself, a dark body with its screen and the three-colour LED. Drawn
// at whatever size the window system asks for, when it asks.
namespace {

// Draws the icon as shapes on a 32 by 32 grid that paint() stretches to the requested rectangle.
// pixmap() goes through the same drawing, so both routes give the same picture. The class holds no
// data, which keeps cloning trivial.
class TerminalIcon : public QIconEngine {
public:
    // Mode and state are ignored: a disabled or selected icon looks like the normal one.
    void paint(QPainter* p, const QRect& rect, QIcon::Mode, QIcon::State) override {
        // The painter belongs to the caller. The transform, pen, brush and hint set below would
        // leak into its later drawing without this save and the matching restore at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Moving before scaling keeps the offset in the caller's units. For a 64 by 64 rectangle
        // at (10, 10) the scale is 2, and grid point (6, 1) lands at (10 + 12, 10 + 2) = (22, 12).
        // In the opposite order the offset would be doubled too.
        p->translate(rect.topLeft());
        // The divisor is a floating-point number on purpose: with whole numbers a 16-pixel icon
        // would get 16 / 32 = 0 and vanish. The axes scale separately, so a rectangle that is not
        // square stretches the picture.
        p->scale(rect.width() / 32.0, rect.height() / 32.0);
        // Fills only; a pen would add an outline around each shape.
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(0x2B, 0x2F, 0x36));
        p->drawRoundedRect(QRectF(6, 1, 20, 30), 4, 4);
        p->setBrush(QColor(0x6F, 0xB7, 0xE8));
        // Drawn after the body, because later shapes cover earlier ones.
        p->drawRect(QRectF(9, 5, 14, 14));
        const QColor leds[] = {QColor(0xE0, 0x40, 0x40), QColor(0x40, 0x70, 0xE0), QColor(0x40, 0xC0, 0x60)};
        for (int i = 0; i < 3; ++i) {
            p->setBrush(leds[i]);
            // Left edges at 10, 15 and 20, each dot 3 wide, so the last ends at 23, level with the
            // right edge of the screen (9 + 14).
            p->drawEllipse(QRectF(10 + 5 * i, 23, 3, 3));
        }
        p->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        // A new pixmap's contents are undefined, so it is cleared first; the corners outside the
        // rounded body then stay transparent.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        // The rectangle starts at the origin, so only the scaling has an effect here.
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    // The caller owns the new engine. A default-built one is a complete copy, but a member added
    // to this class would have to be copied here.
    QIconEngine* clone() const override { return new TerminalIcon; }
};

}  // namespace

// An id other than the main icon's gives a null icon, not an error, so a caller can test it with
// isNull().
QIcon AppLoadIcon(unsigned id) {
    if (id != IDR_MAINFRAME) return {};
    // QIcon takes ownership of the engine and deletes it, so it must not be deleted or shared
    // elsewhere.
    return QIcon(new TerminalIcon);
}
