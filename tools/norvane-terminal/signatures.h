// The exports of norvane.dll as the console calls them: one declarative entry per export
// giving its parameters in order, and the decoders of the records the exports fill in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "norvane/system_info_ex.h"

namespace nvt::sig {

enum class Kind {
    In,        // DWORD by value; one argument
    InRef,     // const DWORD*; one argument
    InBytes,   // const BYTE[parts]; one argument per part, each 0..255
    InRecord,  // const record of `size` bytes: the current one (read with `source`) changed by
               // FIELD=VALUE arguments
    Out,       // DWORD* the export fills in
    OutBuf,    // buffer of `size` bytes the export fills in
    SizeOf,    // DWORD: the size in bytes of the buffer before it
};

enum class Render {
    Hex,           // the bytes
    Bytes,         // one number per byte, named by parts
    SystemInfoEx,  // SYSTEM_INFO_EX, 880 bytes
    DeviceId,      // 16 bytes: hex and the narrow text up to the first zero
    Uuid,          // 16 bytes: hex and the GUID form
    Cpld,          // HW_DEVICE_VERSION, 3 bytes
    BtData,        // CSR_NVRam, 256 bytes
    Utf16,         // UTF-16 text up to the first zero unit, never past the buffer
};

struct Param {
    Kind kind = Kind::In;
    std::string name;                // argument or output name
    uint32_t size = 0;               // bytes (OutBuf, InRecord)
    Render render = Render::Hex;     // OutBuf, InRecord
    std::vector<std::string> parts;  // InBytes, Render::Bytes
    bool userSize = false;           // OutBuf: an optional argument gives its size in bytes
    uint32_t expectUnits = 0;        // Utf16: the units a caller is expected to provide, when
                                     // the console passes more than that
    std::string source;              // InRecord: the export that reads the current record
};

struct Signature {
    std::string name;
    std::vector<Param> params;
    std::string summary;
};

// Every export, in the order of the export table (exports.map).
const std::vector<Signature>& all();
const Signature* find(std::string_view name);
// Known names close to a mistyped one, closest first.
std::vector<std::string> close_names(std::string_view name);

// "ScanLEDTurnOn COLOUR STATE"
std::string usage(const Signature& s);
size_t min_args(const Signature& s);
size_t max_args(const Signature& s);  // SIZE_MAX: any number

// ---- Records --------------------------------------------------------------------------------
// The extended system information record's layout and captions are the unit's own.
inline constexpr size_t kSystemInfoExSize = norvane::system_info_ex::kSize;
inline constexpr size_t kSystemInfoTextAt = norvane::system_info_ex::kTextAt;
inline constexpr size_t kSystemInfoTextSize = norvane::system_info_ex::kTextSize;
inline constexpr const auto& kSystemInfoLabels = norvane::system_info_ex::kTextLabels;

struct Rendered {
    std::vector<std::string> lines;  // "name = value"
    Json json;
};
// The filled-in buffer of an OutBuf (or the record of an InRecord) as lines and as JSON.
Rendered render(const Param& p, const uint8_t* data, size_t size);

// Text field n of a SYSTEM_INFO_EX record: 8-bit, up to the first zero, at most 20 bytes.
std::string system_info_text(const uint8_t* record, size_t n);

}  // namespace nvt::sig
