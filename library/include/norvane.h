/*
 * norvane.dll: the device-control library of the handheld terminal.
 *
 * Plain C exports with 32-bit BOOL results: non-zero for success, 0 for failure, after which
 * GetLastError() holds what the failing platform call left. Output buffers belong to the caller
 * and are written only on success unless an export says otherwise.
 *
 * On a PC the library runs against the virtual terminal: create one with
 * `norvane-terminal init`, link with `pkg-config --libs norvane`.
 */
#ifndef NORVANE_H
#define NORVANE_H

#include "norvane/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Peripheral power and mode control --------------------------------------------------
 * Each call opens the control driver, sends its request and closes it again. Arguments go to
 * the driver unchanged. */
BOOL WLanTurnon(DWORD on);          /* wireless LAN radio: 1 on, 0 off */
BOOL BTTurnon(DWORD on);            /* Bluetooth radio: 1 on, 0 off */
BOOL ScannerTurnon(DWORD on);       /* bar-code scanner power: 1 on, 0 off */
BOOL VibratorTurnon(DWORD on);      /* vibrator: 1 on, 0 off */
BOOL VibratorOn_wDelay(DWORD duration); /* timed vibration (1, 2 or 3) */
BOOL EnablePowerButton(DWORD enable);   /* 1 enable, 0 disable */
BOOL TouchPannelControl(DWORD enable);  /* non-zero enables the touch panel, 0 disables it */
BOOL SetIPMMode(DWORD mode);        /* CPU power mode: 0 D0CS, 1 104MHZ, 2 416MHZ, 3 624MHZ */
BOOL GetIPMMode(DWORD* mode);       /* current CPU power mode; *mode untouched on failure */
/* Status LED. colour: 0 red, 1 blue, 2 green. state: 0 off, 1 on, 2 one blink (returns after
 * about 1.6 s); any other state sends nothing and succeeds. */
BOOL ScanLEDTurnOn(DWORD colour, DWORD state);

/* ---- Backlight ---------------------------------------------------------------------------
 * The backlight service keeps its settings under HKEY_CURRENT_USER\ControlPanel\BackLight and is
 * woken through its named events. values[0]: brightness on external power, values[1]: on battery. */
BOOL SetBacklightValues(const BYTE* values);
BOOL GetBacklightValues(BYTE* values);
BOOL BacklightTurnOn(DWORD on);          /* non-zero turns the light on now, 0 off */
BOOL UseBackLightAlways(DWORD always);   /* non-zero keeps the light on (time-outs set aside) */

/* ---- Power, suspend and restart ----------------------------------------------------------
 * Suspend time-outs in seconds, through pointers that must be valid. */
BOOL SetSuspendTimeout(const DWORD* battery, const DWORD* ac);
BOOL GetSuspendTimeout(DWORD* battery, DWORD* ac);
BOOL WarmBoot(void);          /* restart through the power manager */
BOOL RebootSystem(void);      /* restart through the OEM layer; its result as it stands */
BOOL AutoDownloadMode(void);  /* arm the boot loader's image-download mode, then restart */

/* ---- Shell and display -------------------------------------------------------------------- */
BOOL HideTaskBar(DWORD autoHide);        /* non-zero hides the task bar automatically */
BOOL DisplayRotate(DWORD orientation);   /* 0, 1 (90), 2 (180) or 4 (270 degrees) */

/* ---- Extended system information record ---------------------------------------------------
 * 880 bytes, little-endian, moved whole. Text fields hold 8-bit characters ended by a zero byte
 * (at most 19 characters); field n starts at offset 51 + 20 * n. */
enum {
    SIEX_MAJOR_VERSION = 0,
    SIEX_KERNEL_VERSION,
    SIEX_EBOOT_VERSION,
    SIEX_SBOOT_VERSION,
    SIEX_DISTRIBUTION,
    SIEX_QFE,
    SIEX_MAGIC_NUMBER,
    SIEX_MODEL_NUMBER,
    SIEX_SERIAL_NUMBER,
    SIEX_PART_NUMBER,
    SIEX_MANUFACTURE,
    SIEX_KEYBOARD_TYPE,
    SIEX_TOUCH_TYPE,
    SIEX_DISPLAY_TYPE,
    SIEX_BLUETOOTH_TYPE,
    SIEX_WLAN_TYPE,
    SIEX_WWAN_TYPE,
    SIEX_TEXT_FIELDS
};
typedef struct NvSystemInfoEx {
    DWORD osBuildYear;            /* 0 */
    DWORD osBuildMonth;           /* 4 */
    DWORD osBuildDay;             /* 8 */
    DWORD osBuildTime[3];         /* 12: hour, minute, second */
    DWORD bootBuildYear;          /* 24 */
    DWORD bootBuildMonth;         /* 28 */
    DWORD bootBuildDay;           /* 32 */
    DWORD bootBuildTime[3];       /* 36 */
    BYTE hardwareRevision[3];     /* 48: shown as %02d.%02d.%02d */
    char text[SIEX_TEXT_FIELDS][20]; /* 51 */
    BYTE driverData[489];         /* 391: the driver's own, carried unchanged */
} SYSTEM_INFO_EX;
BOOL GetSystemInfoEx(SYSTEM_INFO_EX* info);
BOOL SetSystemInfoEx(const SYSTEM_INFO_EX* info);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(SYSTEM_INFO_EX) == 880, "SYSTEM_INFO_EX is 880 bytes");
static_assert(offsetof(SYSTEM_INFO_EX, hardwareRevision) == 48, "hardware revision at 48");
static_assert(offsetof(SYSTEM_INFO_EX, text) == 51, "text fields at 51");
static_assert(offsetof(SYSTEM_INFO_EX, driverData) == 391, "driver data at 391");
#else
_Static_assert(sizeof(SYSTEM_INFO_EX) == 880, "SYSTEM_INFO_EX is 880 bytes");
#endif

#endif
