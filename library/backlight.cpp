// Backlight control: the library changes the backlight service's settings under
// HKEY_CURRENT_USER\ControlPanel\BackLight and wakes the service through one of its named
// events; it never touches the light itself.
#include "exports.h"
#include "settings_key.h"

using namespace norvane;

namespace {

constexpr const WCHAR* kBacklightKey = TEXT("ControlPanel\\BackLight");
constexpr const WCHAR* kChangeEvent = TEXT("BackLightChangeEvent");
constexpr const WCHAR* kTurnOnEvent = TEXT("BackLightTurnOnEvent");
constexpr const WCHAR* kTurnOffEvent = TEXT("BackLightTurnOffEvent");

// Creates (or, when the service has made it, opens) the auto-reset event, sets it and closes
// the handle at once. FALSE when no handle came back.
BOOL SignalEvent(const WCHAR* name) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name);
    if (!event) return FALSE;
    SetEvent(event);
    CloseHandle(event);
    return TRUE;
}

}  // namespace

NORVANE_API BOOL SetBacklightValues(const BYTE* values) {
    if (!values) return InvalidArgument();
    SettingsKey settings;
    if (!settings.CreateKey(HKEY_CURRENT_USER, kBacklightKey)) return FALSE;
    if (!settings.WriteDword(TEXT("Brightness"), values[1])) {
        settings.CloseKey();
        return FALSE;
    }
    if (!settings.WriteDword(TEXT("ACBrightness"), values[0])) {
        settings.CloseKey();
        return FALSE;
    }
    // The service is woken before the key is closed: the values it reads are already written.
    BOOL signalled = SignalEvent(kChangeEvent);
    settings.CloseKey();
    return signalled;
}

NORVANE_API BOOL GetBacklightValues(BYTE* values) {
    if (!values) return InvalidArgument();
    SettingsKey settings;
    if (!settings.CreateKey(HKEY_CURRENT_USER, kBacklightKey)) return FALSE;
    values[1] = static_cast<BYTE>(settings.ReadDword(TEXT("Brightness"), 0));
    values[0] = static_cast<BYTE>(settings.ReadDword(TEXT("ACBrightness"), 0));
    settings.CloseKey();
    return TRUE;
}

NORVANE_API BOOL BacklightTurnOn(DWORD on) { return SignalEvent(on ? kTurnOnEvent : kTurnOffEvent); }

NORVANE_API BOOL UseBackLightAlways(DWORD always) {
    SettingsKey settings;
    if (!settings.CreateKey(HKEY_CURRENT_USER, kBacklightKey)) return FALSE;
    DWORD battery = settings.ReadDword(TEXT("BatteryTimeout"), 0);
    DWORD saved = settings.ReadDword(TEXT("BatteryTimeoutUnchecked"), 0);
    DWORD ac = settings.ReadDword(TEXT("ACTimeout"), 0);
    if (always) {
        // A battery time-out of 0 never overwrites the one already set aside.
        saved = battery ? battery : saved;
        battery = 0;
        ac = 0;
    } else {
        // The AC time-out was not set aside: it stays as it is.
        battery = saved ? saved : battery;
        saved = 0;
    }
    // Failed writes are not reported; the service is told all the same.
    settings.WriteDword(TEXT("BatteryTimeout"), battery);
    settings.WriteDword(TEXT("BatteryTimeoutUnchecked"), saved);
    settings.WriteDword(TEXT("ACTimeout"), ac);
    BOOL signalled = SignalEvent(kChangeEvent);
    settings.CloseKey();
    return signalled;
}
