// How the library's own sources define an export. Declarations come from the public header,
// so a definition that drifts from what callers were told does not compile; the names exported
// are those of exports.map.
#pragma once

#include <type_traits>

#include "norvane.h"

#if defined(NV_WIN32_HEADERS)
// The module-definition list names the exports; nothing else leaves the module.
#define NORVANE_API extern "C"
// GetSystemInfo and GetKeyboardType: windows.h declares calls of these names, so the library
// defines them under its own names, and the module-definition list exports them under theirs
// (GetSystemInfo=NorvaneGetSystemInfo). The declarations here keep the definitions checked
// against the public pointer types.
#define NORVANE_CLASHING(name) Norvane##name
extern "C" BOOL NorvaneGetSystemInfo(DWORD kind, WCHAR* text);
extern "C" BOOL NorvaneGetKeyboardType(DWORD* value);
static_assert(std::is_same_v<decltype(&NorvaneGetSystemInfo), NORVANE_GETSYSTEMINFO_FN>);
static_assert(std::is_same_v<decltype(&NorvaneGetKeyboardType), NORVANE_GETKEYBOARDTYPE_FN>);
#elif defined(_WIN32)
// The unit's link: the module-definition list names the exports here too.
#define NORVANE_API extern "C"
#define NORVANE_CLASHING(name) name
#else
#define NORVANE_API extern "C" __attribute__((visibility("default")))
#define NORVANE_CLASHING(name) name
#endif
