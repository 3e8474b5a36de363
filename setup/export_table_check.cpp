// The hooks' declarations in NorvaneInstall.h must have the types exports.map gives them, or
// the module does not build.
#include <type_traits>

#include "NorvaneInstall.h"
#include "NorvaneInstall_exports.h"

#define NORVANE_CHECK_HOOK(family, name, result, params)                                 \
    static_assert(std::is_same_v<decltype(&name), result(*) params>,                    \
                  #name ": its declaration in NorvaneInstall.h differs from exports.map");
NORVANEINSTALL_EXPORT_TABLE(NORVANE_CHECK_HOOK)
#undef NORVANE_CHECK_HOOK
