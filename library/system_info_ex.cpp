// The extended system information record: read and written whole through the control driver.
// The library moves the 880 bytes as they are and interprets none of them.
#include <cstddef>
#include <cstring>

#include "control_driver.h"
#include "exports.h"
#include "norvane/system_info_ex.h"

using namespace norvane;

// The structure of the public header and the record the driver keeps are one layout.
namespace layout = norvane::system_info_ex;
static_assert(sizeof(SYSTEM_INFO_EX) == layout::kSize);
static_assert(offsetof(SYSTEM_INFO_EX, osBuildYear) == layout::kOsBuildAt);
static_assert(offsetof(SYSTEM_INFO_EX, bootBuildYear) == layout::kBootBuildAt);
static_assert(offsetof(SYSTEM_INFO_EX, hardwareRevision) == layout::kHardwareRevisionAt);
static_assert(offsetof(SYSTEM_INFO_EX, text) == layout::kTextAt);
static_assert(sizeof(SYSTEM_INFO_EX::text[0]) == layout::kTextSize);
static_assert(SIEX_TEXT_FIELDS == layout::kTextFields);
static_assert(offsetof(SYSTEM_INFO_EX, driverData) == layout::kDriverDataAt);

NORVANE_API BOOL GetSystemInfoEx(SYSTEM_INFO_EX* info) {
    if (!info) return InvalidArgument();
    HANDLE driver = OpenControlDriver();
    if (driver == INVALID_HANDLE_VALUE) return FALSE;
    SYSTEM_INFO_EX record;
    BOOL ok = SendRequest(driver, IOCTL_MIS_GET_SYSTEM_INFO_EX, nullptr, 0, &record, sizeof record);
    if (ok) std::memcpy(info, &record, sizeof record);  // the caller's record changes only on success
    CloseHandle(driver);
    return ok ? TRUE : FALSE;
}

NORVANE_API BOOL SetSystemInfoEx(const SYSTEM_INFO_EX* info) {
    if (!info) return InvalidArgument();
    HANDLE driver = OpenControlDriver();
    if (driver == INVALID_HANDLE_VALUE) return FALSE;
    BOOL ok = SendRequest(driver, IOCTL_MIS_SET_SYSTEM_INFO_EX, const_cast<SYSTEM_INFO_EX*>(info), sizeof *info,
                          nullptr, 0);
    CloseHandle(driver);
    return ok ? TRUE : FALSE;
}
