// Peripheral power and mode control: each export opens the control driver, sends its request
// (or, for the LED, its sequence of requests), closes the driver and returns 1 when every
// request sent succeeded, 0 otherwise. Arguments go to the driver unchanged.
#include "control_driver.h"
#include "exports.h"

using namespace norvane;

namespace {

// The driver call: open, one DWORD request, close.
BOOL DriverCallDword(DWORD code, DWORD value) {
    HANDLE driver = OpenControlDriver();
    if (driver == INVALID_HANDLE_VALUE) return FALSE;
    BOOL ok = SendDword(driver, code, value);
    CloseHandle(driver);
    return ok ? TRUE : FALSE;
}

// LED values per colour: 0 red, 1 blue, 2 green.
struct LedPair {
    DWORD off;
    DWORD on;
};
constexpr LedPair kLedValues[] = {{10, 11}, {8, 9}, {12, 13}};

constexpr DWORD kBlinkWait = 800;  // ms the LED stays on, then off, in a blink

}  // namespace

NORVANE_API BOOL WLanTurnon(DWORD on) { return DriverCallDword(IOCTL_MIS_WLAN_POWER, on); }

NORVANE_API BOOL BTTurnon(DWORD on) { return DriverCallDword(IOCTL_MIS_BT_POWER, on); }

NORVANE_API BOOL ScannerTurnon(DWORD on) { return DriverCallDword(IOCTL_MIS_SCANNER_POWER, on); }

NORVANE_API BOOL VibratorTurnon(DWORD on) { return DriverCallDword(IOCTL_MIS_VIBRATOR_POWER, on); }

NORVANE_API BOOL EnablePowerButton(DWORD enable) {
    return DriverCallDword(IOCTL_MIS_POWER_BUTTON, enable);
}

NORVANE_API BOOL SetIPMMode(DWORD mode) { return DriverCallDword(IOCTL_MIS_SET_IPM_MODE, mode); }

NORVANE_API BOOL VibratorOn_wDelay(DWORD duration) {
    HANDLE driver = OpenControlDriver();
    if (driver == INVALID_HANDLE_VALUE) return FALSE;
    DWORD discarded = 0;  // the driver's 4-byte answer is not used
    BOOL ok = SendRequest(driver, IOCTL_MIS_VIBRATOR_TIMED, &duration, sizeof duration, &discarded,
                          sizeof discarded);
    CloseHandle(driver);
    return ok ? TRUE : FALSE;
}

NORVANE_API BOOL TouchPannelControl(DWORD enable) {
    HANDLE driver = OpenControlDriver();
    if (driver == INVALID_HANDLE_VALUE) return FALSE;
    DWORD code = enable ? IOCTL_MIS_TOUCH_ENABLE : IOCTL_MIS_TOUCH_DISABLE;
    BOOL ok = SendRequest(driver, code, nullptr, 0, nullptr, 0);
    CloseHandle(driver);
    return ok ? TRUE : FALSE;
}

NORVANE_API BOOL GetIPMMode(DWORD* mode) {
    if (!mode) return InvalidArgument();
    HANDLE driver = OpenControlDriver();
    if (driver == INVALID_HANDLE_VALUE) return FALSE;
    DWORD current = 0;
    BOOL ok = SendRequest(driver, IOCTL_MIS_GET_IPM_MODE, nullptr, 0, &current, sizeof current);
    CloseHandle(driver);
    if (!ok) return FALSE;  // the caller's value is left as it was
    *mode = current;
    return TRUE;
}

NORVANE_API BOOL ScanLEDTurnOn(DWORD colour, DWORD state) {
    // The driver is opened before either argument is examined.
    HANDLE driver = OpenControlDriver();
    if (driver == INVALID_HANDLE_VALUE) return FALSE;
    if (state > 2) {  // no such state: nothing to send, and the colour is not examined
        CloseHandle(driver);
        return TRUE;
    }
    if (colour > 2) {
        CloseHandle(driver);
        return FALSE;
    }
    const LedPair& led = kLedValues[colour];
    BOOL ok = TRUE;
    switch (state) {
        case 0:
            ok = SendDword(driver, IOCTL_MIS_SCAN_LED, led.off);
            break;
        case 1:
            ok = SendDword(driver, IOCTL_MIS_SCAN_LED, led.on);
            break;
        case 2:
            // One blink: on, wait, off, wait; a failed request ends the call at once.
            ok = SendDword(driver, IOCTL_MIS_SCAN_LED, led.on);
            if (!ok) break;
            Sleep(kBlinkWait);
            ok = SendDword(driver, IOCTL_MIS_SCAN_LED, led.off);
            if (!ok) break;
            Sleep(kBlinkWait);
            break;
    }
    CloseHandle(driver);
    return ok ? TRUE : FALSE;
}
