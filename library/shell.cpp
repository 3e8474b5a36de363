// Shell and display control: the task bar's automatic hiding and the display orientation.
#include "exports.h"
#include "settings_key.h"

using namespace norvane;

namespace {

constexpr const WCHAR* kAutoHideKey = TEXT("Software\\Microsoft\\Shell\\AutoHide");
constexpr LPARAM kTaskBarSettings = 5000;  // what the task bar re-reads on the notification

}  // namespace

NORVANE_API BOOL HideTaskBar(DWORD autoHide) {
    HWND taskBar = FindWindowW(TEXT("HHTaskBar"), nullptr);
    SettingsKey settings;
    if (!settings.CreateKey(HKEY_LOCAL_MACHINE, kAutoHideKey)) return FALSE;
    settings.WriteDword(nullptr, autoHide);  // the key's default value; the result is not used
    // Posted, not sent, before the key is closed and flushed; without a task bar the message
    // goes to a null window all the same on the unit. Desktop Windows would queue a message
    // for a null window to the calling thread, so the Windows build posts it only to a task bar.
#if defined(NV_WIN32_HEADERS)
    if (taskBar)
#endif
        PostMessageW(taskBar, WM_SETTINGCHANGE, 0, kTaskBarSettings);
    settings.CloseKey();
    return TRUE;
}

NORVANE_API BOOL DisplayRotate(DWORD orientation) {
    DEVMODEW mode = {};
    mode.dmSize = sizeof(DEVMODEW);
#if defined(NV_WIN32_HEADERS)
    // Desktop Windows numbers 270 degrees 3 where the unit has 4, and turns the display only
    // with the width and height of the turned mode: the current mode is the starting point,
    // its sides swapped when the turn is a quarter one.
    if (orientation == NV_UNIT_DMDO_270) orientation = DMDO_270;
    if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode)) {
        if ((mode.dmDisplayOrientation & 1) != (orientation & 1)) {
            DWORD width = mode.dmPelsWidth;
            mode.dmPelsWidth = mode.dmPelsHeight;
            mode.dmPelsHeight = width;
        }
        mode.dmFields = DM_DISPLAYORIENTATION | DM_PELSWIDTH | DM_PELSHEIGHT;
    } else {
        mode.dmFields = DM_DISPLAYORIENTATION;
    }
#else
    mode.dmFields = DM_DISPLAYORIENTATION;
#endif
    mode.dmDisplayOrientation = orientation;
    return ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_RESET, nullptr) == DISP_CHANGE_SUCCESSFUL ? TRUE : FALSE;
}
