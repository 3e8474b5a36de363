// The public header is written by hand; exports.map is the table the linker and every list of
// export names are built from. Each export's declared type must be the one the table gives,
// or the library does not build.
#include <type_traits>

#include "norvane.h"
#include "norvane_exports.h"

#if defined(NV_WIN32_HEADERS)
// windows.h declares GetSystemInfo and GetKeyboardType for calls of its own: the library
// defines its two under its own names (exports.h), and those are held to the table here.
#include "exports.h"
#define GetSystemInfo NorvaneGetSystemInfo
#define GetKeyboardType NorvaneGetKeyboardType
#endif

#define NORVANE_CHECK_EXPORT(family, name, result, params)                               \
    static_assert(std::is_same_v<decltype(&name), result(*) params>,                    \
                  #name ": its declaration in norvane.h differs from exports.map");
NORVANE_EXPORT_TABLE(NORVANE_CHECK_EXPORT)
#undef NORVANE_CHECK_EXPORT
