// Power, suspend and restart: the suspend time-outs under
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Power\Timeouts with the power manager told
// to re-read them, and three ways to restart the unit.
#include "exports.h"
#include "norvane/kernel_codes.h"
#include "settings_key.h"

using namespace norvane;

namespace {

constexpr const WCHAR* kTimeoutsKey = TEXT("SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts");
constexpr const WCHAR* kReloadEvent = TEXT("PowerManager/ReloadActivityTimeouts");

}  // namespace

NORVANE_API BOOL SetSuspendTimeout(const DWORD* battery, const DWORD* ac) {
    if (!battery || !ac) return InvalidArgument();
    // An existing key opened for reading: the writes go through it all the same on the unit, and
    // a missing key is not created. Desktop Windows refuses writes through a key opened for
    // reading, so the Windows build opens it for setting values as well.
    SettingsKey settings;
    settings.OpenKey(HKEY_LOCAL_MACHINE, kTimeoutsKey, KeyAccess(KEY_READ, KEY_READ | KEY_SET_VALUE));
    if (!settings.WriteDword(TEXT("BattSuspendTimeout"), *battery)) {
        settings.CloseKey();
        return FALSE;
    }
    if (!settings.WriteDword(TEXT("ACSuspendTimeout"), *ac)) {
        settings.CloseKey();
        return FALSE;
    }
    // The power manager owns its event; the library only opens it.
    HANDLE reload = OpenEventW(EVENT_ALL_ACCESS, FALSE, kReloadEvent);
    if (reload) {
        SetEvent(reload);
        NKDbgPrintfW(TEXT("SetEvent(PowerManager/ReloadActivityTimeouts)\r\n"));
        CloseHandle(reload);
    } else {
        NKDbgPrintfW(TEXT("Error: Could not open PM reload event\r\n"));
    }
    settings.CloseKey();
    return TRUE;
}

NORVANE_API BOOL GetSuspendTimeout(DWORD* battery, DWORD* ac) {
    if (!battery || !ac) return InvalidArgument();
    SettingsKey settings;
    settings.OpenKey(HKEY_LOCAL_MACHINE, kTimeoutsKey);
    if (!settings.key) return FALSE;
    *battery = settings.ReadDword(TEXT("BattSuspendTimeout"), 0);
    *ac = settings.ReadDword(TEXT("ACSuspendTimeout"), 0);
    settings.CloseKey();
    return TRUE;
}

NORVANE_API BOOL WarmBoot() {
    return SetSystemPowerState(TEXT("reboot"), POWER_STATE_RESET, POWER_FORCE) == ERROR_SUCCESS ? TRUE : FALSE;
}

NORVANE_API BOOL RebootSystem() {
    return KernelIoControl(IOCTL_OEM_RESTART, nullptr, 0, nullptr, 0, nullptr);
}

NORVANE_API BOOL AutoDownloadMode() {
    DWORD arm = 1;
    // A non-zero result ends the call without a restart; the restart follows a zero result.
    if (KernelIoControl(IOCTL_OEM_DOWNLOAD_MODE, &arm, sizeof arm, nullptr, 0, nullptr)) return FALSE;
    return WarmBoot();
}
