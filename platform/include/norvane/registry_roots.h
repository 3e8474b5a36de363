// The registry's four roots: their predefined handles, their names, short and long, and the
// id of each root's key in the unit's store. This table is the one list of the roots: the
// store's first rows, the registry calls, the faults' key paths, the seeding of a unit, the
// console's registry commands and the fuzz targets all read it.
#pragma once

#include <array>
#include <cstdint>

#include "norvane/platform.h"

namespace nv::registry {

struct Root {
    uintptr_t value;   // the predefined handle's value
    const char* name;  // "HKEY_LOCAL_MACHINE"
    const char* abbr;  // "HKLM"
    int64_t id;        // its key in the store
    HKEY handle() const { return reinterpret_cast<HKEY>(value); }
};

// In the order of their predefined handles.
inline constexpr std::array<Root, 4> kRoots = {{
    {0x80000000u, "HKEY_CLASSES_ROOT", "HKCR", 3},
    {0x80000001u, "HKEY_CURRENT_USER", "HKCU", 1},
    {0x80000002u, "HKEY_LOCAL_MACHINE", "HKLM", 2},
    {0x80000003u, "HKEY_USERS", "HKU", 4},
}};

}  // namespace nv::registry
