// Shell and display control: the task bar's automatic hiding and the display orientation.
#include "exports.h"
#include "settings_key.h"

using namespace norvane;

namespace {

constexpr const WCHAR* kAutoHideKey = u"Software\\Microsoft\\Shell\\AutoHide";
constexpr LPARAM kTaskBarSettings = 5000;  // what the task bar re-reads on the notification

}  // namespace

NORVANE_API BOOL HideTaskBar(DWORD autoHide) {
    HWND taskBar = FindWindowW(u"HHTaskBar", nullptr);
    SettingsKey settings;
    if (!settings.CreateKey(HKEY_LOCAL_MACHINE, kAutoHideKey)) return FALSE;
    settings.WriteDword(nullptr, autoHide);  // the key's default value; the result is not used
    // Posted, not sent, before the key is closed and flushed; without a task bar the message
    // goes to a null window all the same.
    PostMessageW(taskBar, WM_SETTINGCHANGE, 0, kTaskBarSettings);
    settings.CloseKey();
    return TRUE;
}

NORVANE_API BOOL DisplayRotate(DWORD orientation) {
    DEVMODEW mode = {};
    mode.dmSize = sizeof(DEVMODEW);
    mode.dmFields = DM_DISPLAYORIENTATION;
    mode.dmDisplayOrientation = orientation;
    return ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_RESET, nullptr) == DISP_CHANGE_SUCCESSFUL ? TRUE : FALSE;
}
