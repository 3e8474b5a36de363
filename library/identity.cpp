// Device identity, manufacturing data and firmware versions: each getter is one query of the
// kernel's OEM layer, straight into the caller's buffer. No input (except the radio selector),
// no bytes-returned count, the caller's size for text and the record's own size otherwise;
// the kernel call's result goes back unchanged, so any non-zero value is success. Nothing is
// checked and nothing is kept.
#include "exports.h"
#include "norvane/kernel_codes.h"

using namespace norvane;

namespace {

// Offsets of the five version rows from their base code.
constexpr DWORD kMajor = 0;
constexpr DWORD kMinor = 4;
constexpr DWORD kSuffix = 8;
constexpr DWORD kDate = 12;
constexpr DWORD kTime = 16;

constexpr DWORD kIdBytes = 16;
constexpr DWORD kNumberBytes = sizeof(DWORD);
constexpr DWORD kModelNameBytes = 20;  // 10 UTF-16 units

// The getter: one kernel call, no input, no bytes-returned count, the result as it stands.
BOOL Query(DWORD code, LPVOID out, DWORD size) {
    return KernelIoControl(code, nullptr, 0, out, size, nullptr);
}

}  // namespace

NORVANE_API BOOL GetDeviceId(BYTE* id) { return Query(IOCTL_HAL_GET_DEVICEID, id, kIdBytes); }

NORVANE_API BOOL GetUUID(BYTE* uuid) { return Query(IOCTL_HAL_GET_UUID, uuid, kIdBytes); }

NORVANE_API BOOL NORVANE_CLASHING(GetKeyboardType)(DWORD* value) {
    return Query(IOCTL_OEM_GET_KEYBOARD_TYPE, value, kNumberBytes);
}

NORVANE_API BOOL GetHardwareRevision(DWORD* value) {
    return Query(IOCTL_OEM_GET_HW_REVISION, value, kNumberBytes);
}

NORVANE_API BOOL GetScannerType(DWORD* value) {
    return Query(IOCTL_OEM_GET_SCANNER_TYPE, value, kNumberBytes);
}

NORVANE_API BOOL GetBTData(CSR_NVRam* data) {
    return Query(IOCTL_OEM_GET_BT_DATA, data, sizeof(CSR_NVRam));
}

NORVANE_API BOOL GetBootLoaderVerMajor(DWORD* value) {
    return Query(IOCTL_OEM_GET_BOOTLOADER_VER + kMajor, value, kNumberBytes);
}

NORVANE_API BOOL GetBootLoaderVerMinor(DWORD* value) {
    return Query(IOCTL_OEM_GET_BOOTLOADER_VER + kMinor, value, kNumberBytes);
}

NORVANE_API BOOL GetBootLoaderVerSuffix(LPVOID buffer, DWORD size) {
    return Query(IOCTL_OEM_GET_BOOTLOADER_VER + kSuffix, buffer, size);
}

NORVANE_API BOOL GetBootLoaderVerDate(LPVOID buffer, DWORD size) {
    return Query(IOCTL_OEM_GET_BOOTLOADER_VER + kDate, buffer, size);
}

NORVANE_API BOOL GetBootLoaderVerTime(LPVOID buffer, DWORD size) {
    return Query(IOCTL_OEM_GET_BOOTLOADER_VER + kTime, buffer, size);
}

NORVANE_API BOOL GetCPLDVer(HW_DEVICE_VERSION* version) {
    return Query(IOCTL_OEM_GET_CPLD_VER, version, sizeof(HW_DEVICE_VERSION));
}

NORVANE_API BOOL GetMFGDate(LPVOID buffer, DWORD size) {
    return Query(IOCTL_OEM_GET_MFG_DATE, buffer, size);
}

NORVANE_API BOOL GetMFGModelNum(DWORD* value) {
    return Query(IOCTL_OEM_GET_MFG_MODEL_NUM, value, kNumberBytes);
}

NORVANE_API BOOL GetMFGSerialNum(LPVOID buffer, DWORD size) {
    return Query(IOCTL_OEM_GET_MFG_SERIAL_NUM, buffer, size);
}

NORVANE_API BOOL GetMFGPartNum(LPVOID buffer, DWORD size) {
    return Query(IOCTL_OEM_GET_MFG_PART_NUM, buffer, size);
}

NORVANE_API BOOL GetConfigNum(LPVOID buffer, DWORD size) {
    return Query(IOCTL_OEM_GET_CONFIG_NUM, buffer, size);
}

NORVANE_API BOOL GetHardwareState(DWORD* value) {
    return Query(IOCTL_OEM_GET_HW_STATE, value, kNumberBytes);
}

NORVANE_API BOOL GetKernelVerMajor(DWORD* value) {
    return Query(IOCTL_OEM_GET_KERNEL_VER + kMajor, value, kNumberBytes);
}

NORVANE_API BOOL GetKernelVerMinor(DWORD* value) {
    return Query(IOCTL_OEM_GET_KERNEL_VER + kMinor, value, kNumberBytes);
}

NORVANE_API BOOL GetKernelVerSuffix(LPVOID buffer, DWORD size) {
    return Query(IOCTL_OEM_GET_KERNEL_VER + kSuffix, buffer, size);
}

NORVANE_API BOOL GetKernelVerDate(LPVOID buffer, DWORD size) {
    return Query(IOCTL_OEM_GET_KERNEL_VER + kDate, buffer, size);
}

NORVANE_API BOOL GetKernelVerTime(LPVOID buffer, DWORD size) {
    return Query(IOCTL_OEM_GET_KERNEL_VER + kTime, buffer, size);
}

NORVANE_API BOOL GetSbootVerMajor(DWORD* value) {
    return Query(IOCTL_OEM_GET_SBOOT_VER + kMajor, value, kNumberBytes);
}

NORVANE_API BOOL GetSbootVerMinor(DWORD* value) {
    return Query(IOCTL_OEM_GET_SBOOT_VER + kMinor, value, kNumberBytes);
}

NORVANE_API BOOL GetSbootVerSuffix(LPVOID buffer, DWORD size) {
    return Query(IOCTL_OEM_GET_SBOOT_VER + kSuffix, buffer, size);
}

NORVANE_API BOOL GetSbootVerDate(LPVOID buffer, DWORD size) {
    return Query(IOCTL_OEM_GET_SBOOT_VER + kDate, buffer, size);
}

NORVANE_API BOOL GetSbootVerTime(LPVOID buffer, DWORD size) {
    return Query(IOCTL_OEM_GET_SBOOT_VER + kTime, buffer, size);
}

// The selector itself is the 4-byte input.
NORVANE_API BOOL QueryRadioType(DWORD radio, DWORD* type) {
    return KernelIoControl(IOCTL_OEM_QUERY_RADIO_TYPE, &radio, sizeof radio, type, kNumberBytes,
                           nullptr);
}

// The OEM information string; the count of bytes returned is asked for and not used. The
// result is 1 or 0, unlike the getters above.
NORVANE_API BOOL GetModelName(WCHAR* name) {
    DWORD what = SPI_GETOEMINFO;
    DWORD returned = 0;
    BOOL ok = KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, &what, sizeof what, name, kModelNameBytes,
                              &returned);
    return ok ? TRUE : FALSE;
}
