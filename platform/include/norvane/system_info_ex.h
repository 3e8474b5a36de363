// The extended system information record: 880 bytes, little-endian, moved whole between the
// library (SYSTEM_INFO_EX in norvane.h) and the control driver "MIS1:". Everything that reads
// or writes a part of it (the driver's status, the profile that seeds it, the console's
// decoder, the tests) takes the offsets from here; the library holds its structure to them.
#pragma once

#include <array>
#include <cstddef>

namespace norvane::system_info_ex {

inline constexpr size_t kSize = 880;
inline constexpr size_t kOsBuildAt = 0;           // year, month, day, hour, minute, second: DWORDs
inline constexpr size_t kBootBuildAt = 24;        // the same six
inline constexpr size_t kHardwareRevisionAt = 48; // three bytes, shown as %02d.%02d.%02d
inline constexpr size_t kTextAt = 51;             // the first text field
inline constexpr size_t kTextSize = 20;           // 8-bit characters ended by a zero byte
inline constexpr size_t kTextFields = 17;
inline constexpr size_t kDriverDataAt = kTextAt + kTextSize * kTextFields;  // the driver's own

// Where text field n starts.
constexpr size_t text_at(size_t n) { return kTextAt + kTextSize * n; }

static_assert(kBootBuildAt == kOsBuildAt + 6 * 4 && kHardwareRevisionAt == kBootBuildAt + 6 * 4);
static_assert(kTextAt == kHardwareRevisionAt + 3);
static_assert(kDriverDataAt == 391 && kDriverDataAt < kSize);

// The text fields' captions, as the technician's tools show them, in field order.
inline constexpr std::array<const char*, kTextFields> kTextLabels = {
    "Major version", "Kernel version", "Eboot version", "Sboot version", "Distributioni",
    "QFE",           "Magic number",   "Model Number",  "Serial Number", "Part Number",
    "Manufacture",   "Keyboard type",  "Touch type",    "Display type",  "Bluetooth type",
    "WLAN type",     "WWAN type"};

}  // namespace norvane::system_info_ex
