// The miscellaneous-control driver "MIS1:" and its request codes (device type 0xFFFF,
// buffered, any access: 0xFFFF0000 plus four times the function number).
#pragma once

#include "norvane/platform.h"

namespace norvane {

enum MisRequest : DWORD {
    IOCTL_MIS_WLAN_POWER = 0xFFFF2000,
    IOCTL_MIS_BT_POWER = 0xFFFF2008,
    IOCTL_MIS_VIBRATOR_POWER = 0xFFFF2010,
    IOCTL_MIS_SCAN_LED = 0xFFFF2014,
    IOCTL_MIS_SCANNER_POWER = 0xFFFF2018,
    IOCTL_MIS_POWER_BUTTON = 0xFFFF2020,
    IOCTL_MIS_GET_IPM_MODE = 0xFFFF2054,
    IOCTL_MIS_SET_IPM_MODE = 0xFFFF2058,
    IOCTL_MIS_GET_SYSTEM_INFO_EX = 0xFFFF20B0,
    IOCTL_MIS_SET_SYSTEM_INFO_EX = 0xFFFF20B4,
    IOCTL_MIS_TOUCH_ENABLE = 0xFFFF20D4,
    IOCTL_MIS_TOUCH_DISABLE = 0xFFFF20D8,
    IOCTL_MIS_VIBRATOR_TIMED = 0xFFFF20E0,
};

// Opens the driver for reading and writing with shared access; INVALID_HANDLE_VALUE on failure.
HANDLE OpenControlDriver();
// One request: no bytes-returned pointer, no overlapped structure. TRUE when it succeeded.
BOOL SendRequest(HANDLE driver, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize);
// A request whose input is one DWORD and which has no output.
BOOL SendDword(HANDLE driver, DWORD code, DWORD value);

}  // namespace norvane
