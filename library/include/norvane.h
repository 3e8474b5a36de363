/*
 * norvane.dll: the device-control library of the handheld terminal.
 *
 * Plain C exports with 32-bit BOOL results: non-zero for success, 0 for failure, after which
 * GetLastError() holds what the failing platform call left. Output buffers belong to the caller
 * and are written only on success unless an export says otherwise.
 *
 * On a PC the library runs against the virtual terminal: create one with
 * `norvane-terminal init`, link with `pkg-config --libs norvane`.
 *
 * Windows clients: include windows.h (or let this header include it) and link the import
 * library of norvane.dll. Two exports, GetSystemInfo and GetKeyboardType, share their names
 * with calls windows.h declares for other purposes; this header does not declare them there.
 * A Windows client reaches them through the module, by name, with the types below:
 *
 *     HMODULE lib = LoadLibraryW(TEXT("norvane.dll"));
 *     NORVANE_GETSYSTEMINFO_FN info =
 *         (NORVANE_GETSYSTEMINFO_FN)(void (*)(void))GetProcAddress(lib, "GetSystemInfo");
 *
 * On every other target they are declared under their own names as well.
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

/* ---- Device identity and version -----------------------------------------------------------
 * Each getter asks the kernel's OEM layer once and returns its result unchanged (any non-zero
 * value is success); the buffer then holds what the layer wrote, and after a failure whatever
 * it left, which the caller must not use. Arguments are not checked. Text getters fill the
 * caller's buffer of `size` bytes with zero-terminated UTF-16 text; the size goes to the layer
 * as given. */

/* Bluetooth data, 256 bytes. */
typedef struct NvCsrNvRam {
    DWORD Valid;           /* 0 */
    BYTE btaddress[8];     /* 4: the address, little-endian */
    BYTE btcontrycode;     /* 12 */
    BYTE reserved[243];    /* 13: not read by the system */
} CSR_NVRam;
/* CPLD version, 3 bytes. */
typedef struct NvHwDeviceVersion {
    BYTE reserved[2];      /* not read by the system */
    BYTE Revision;         /* 2 */
} HW_DEVICE_VERSION;
#ifdef __cplusplus
static_assert(sizeof(CSR_NVRam) == 256, "CSR_NVRam is 256 bytes");
static_assert(offsetof(CSR_NVRam, btaddress) == 4, "btaddress at 4");
static_assert(offsetof(CSR_NVRam, btcontrycode) == 12, "btcontrycode at 12");
static_assert(sizeof(HW_DEVICE_VERSION) == 3, "HW_DEVICE_VERSION is 3 bytes");
static_assert(offsetof(HW_DEVICE_VERSION, Revision) == 2, "Revision at 2");
#else
_Static_assert(sizeof(CSR_NVRam) == 256, "CSR_NVRam is 256 bytes");
_Static_assert(offsetof(CSR_NVRam, btaddress) == 4, "btaddress at 4");
_Static_assert(offsetof(CSR_NVRam, btcontrycode) == 12, "btcontrycode at 12");
_Static_assert(sizeof(HW_DEVICE_VERSION) == 3, "HW_DEVICE_VERSION is 3 bytes");
_Static_assert(offsetof(HW_DEVICE_VERSION, Revision) == 2, "Revision at 2");
#endif

BOOL GetDeviceId(BYTE* id);          /* 16 bytes; narrow characters up to a zero: the serial */
BOOL GetUUID(BYTE* uuid);            /* 16 bytes: Data1 (32-bit), two 16-bit fields, 8 bytes */
#if !defined(NV_WIN32_HEADERS)
BOOL GetKeyboardType(DWORD* value);
#endif
BOOL GetHardwareRevision(DWORD* value);
BOOL GetScannerType(DWORD* value);
BOOL GetHardwareState(DWORD* value);
BOOL GetMFGModelNum(DWORD* value);
BOOL GetBTData(CSR_NVRam* data);
BOOL GetCPLDVer(HW_DEVICE_VERSION* version);
BOOL GetBootLoaderVerMajor(DWORD* value);
BOOL GetBootLoaderVerMinor(DWORD* value);
BOOL GetBootLoaderVerSuffix(LPVOID buffer, DWORD size);
BOOL GetBootLoaderVerDate(LPVOID buffer, DWORD size);
BOOL GetBootLoaderVerTime(LPVOID buffer, DWORD size);
BOOL GetKernelVerMajor(DWORD* value);
BOOL GetKernelVerMinor(DWORD* value);
BOOL GetKernelVerSuffix(LPVOID buffer, DWORD size);
BOOL GetKernelVerDate(LPVOID buffer, DWORD size);
BOOL GetKernelVerTime(LPVOID buffer, DWORD size);
BOOL GetSbootVerMajor(DWORD* value);
BOOL GetSbootVerMinor(DWORD* value);
BOOL GetSbootVerSuffix(LPVOID buffer, DWORD size);
BOOL GetSbootVerDate(LPVOID buffer, DWORD size);
BOOL GetSbootVerTime(LPVOID buffer, DWORD size);
BOOL GetMFGDate(LPVOID buffer, DWORD size);
BOOL GetMFGSerialNum(LPVOID buffer, DWORD size);
BOOL GetMFGPartNum(LPVOID buffer, DWORD size);
BOOL GetConfigNum(LPVOID buffer, DWORD size);
/* radio: 1 Bluetooth, 2 wireless LAN, 4 GSM. */
BOOL QueryRadioType(DWORD radio, DWORD* type);
/* The model name: buffer of 10 units. Exactly 1 on success, 0 on failure. */
BOOL GetModelName(WCHAR* name);
/* The library's own file version as text, "1.07.00" (four parts when the fourth is not 0);
 * "0.00.00" when the version has no fixed part. 0, buffer untouched, when the version
 * information cannot be read at all. Buffer of at least 24 units. */
BOOL GetNorvaneVer(WCHAR* version);

/* ---- System information report -------------------------------------------------------------
 * One line of the unit's report per call, as UTF-16 text. kind: 0 model, 1 boot loader build
 * stamp, 2 operating system build stamp, 3 serial number, 4 wireless LAN module, 5 its driver
 * version, 6 its firmware version, 7 its MAC address, 8 Bluetooth module, 9 Bluetooth MAC
 * address, 10 scanner module. There is no size argument: text must hold the kind's longest
 * text, terminator included (10, 21, 21, 17, 11, 41, 51, 31, 15, 33, 261 units); the library
 * never writes more than that. Several kinds write a default text on failure. */
#if !defined(NV_WIN32_HEADERS)
BOOL GetSystemInfo(DWORD kind, WCHAR* text);
#endif

/* The two exports whose names windows.h also declares, as pointer types for GetProcAddress. */
typedef BOOL (*NORVANE_GETSYSTEMINFO_FN)(DWORD kind, WCHAR* text);
typedef BOOL (*NORVANE_GETKEYBOARDTYPE_FN)(DWORD* value);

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
