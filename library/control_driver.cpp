/*
 * The caller opens the handle, passes it to each request and closes it; no state is kept here
 * between calls.
 */
#include "control_driver.h"

namespace norvane {

HANDLE OpenControlDriver() {
    return CreateFileW(TEXT("MIS1:"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

BOOL SendRequest(HANDLE driver, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
    return DeviceIoControl(driver, code, in, inSize, out, outSize, nullptr, nullptr) != FALSE;
}

BOOL SendDword(HANDLE driver, DWORD code, DWORD value) {
    // The input points at this call's own parameter, which outlives the synchronous request.
    return SendRequest(driver, code, &value, sizeof value, nullptr, 0);
}

}  // namespace norvane
