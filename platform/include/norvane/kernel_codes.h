// The request codes of the unit's kernel: those of its OEM layer (KernelIoControl) and those of
// the miscellaneous-control driver "MIS1:" (DeviceIoControl). The library sends them and the
// virtual terminal answers them, both by these names.
#pragma once

#include "norvane/platform.h"

namespace norvane {

// The platform's own information codes.
constexpr DWORD IOCTL_HAL_GET_DEVICE_INFO = 0x01010004;
constexpr DWORD IOCTL_HAL_GET_UUID = 0x01010034;
constexpr DWORD IOCTL_HAL_GET_DEVICEID = 0x01010054;
constexpr DWORD SPI_GETOEMINFO = 258;  // what IOCTL_HAL_GET_DEVICE_INFO is asked for

// The OEM layer's codes (device type 0x0101, except the keyboard's 0x000B).
constexpr DWORD IOCTL_OEM_GET_KEYBOARD_TYPE = 0x000B20D0;
constexpr DWORD IOCTL_OEM_GET_HW_REVISION = 0x010120D4;
constexpr DWORD IOCTL_OEM_GET_SCANNER_TYPE = 0x010120D8;
constexpr DWORD IOCTL_OEM_GET_BT_DATA = 0x010120F4;
constexpr DWORD IOCTL_OEM_GET_BOOTLOADER_VER = 0x01012260;  // + 4k: major, minor, suffix, date, time
constexpr DWORD IOCTL_OEM_GET_SBOOT_VER = 0x01012378;       // the same five
constexpr DWORD IOCTL_OEM_GET_CPLD_VER = 0x010123A4;
constexpr DWORD IOCTL_OEM_GET_MFG_DATE = 0x010123F0;
constexpr DWORD IOCTL_OEM_GET_MFG_MODEL_NUM = 0x01012404;
constexpr DWORD IOCTL_OEM_GET_MFG_SERIAL_NUM = 0x01012418;
constexpr DWORD IOCTL_OEM_GET_MFG_PART_NUM = 0x0101241C;
constexpr DWORD IOCTL_OEM_GET_CONFIG_NUM = 0x01012424;
constexpr DWORD IOCTL_OEM_GET_HW_STATE = 0x01012428;
constexpr DWORD IOCTL_OEM_GET_KERNEL_VER = 0x01012580;      // the same five
constexpr DWORD IOCTL_OEM_RESTART = 0x01012A4C;
constexpr DWORD IOCTL_OEM_QUERY_RADIO_TYPE = 0x01012A58;
constexpr DWORD IOCTL_OEM_DOWNLOAD_MODE = 0x01013EB0;

// The miscellaneous-control driver's requests (device type 0xFFFF, buffered, any access:
// 0xFFFF0000 plus four times the function number).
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

}  // namespace norvane
