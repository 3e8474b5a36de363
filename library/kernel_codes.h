// Codes of the kernel's OEM layer the library sends through KernelIoControl.
#pragma once

#include "norvane/platform.h"

namespace norvane {

constexpr DWORD IOCTL_HAL_GET_DEVICEID = 0x01010054;
constexpr DWORD IOCTL_OEM_RESTART = 0x01012A4C;
constexpr DWORD IOCTL_OEM_DOWNLOAD_MODE = 0x01013EB0;

}  // namespace norvane
