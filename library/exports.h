// How the library's own sources define an export. Declarations come from the public header,
// so a definition that drifts from what callers were told does not compile; the names exported
// are those of exports.map.
#pragma once

#include "norvane.h"

#define NORVANE_API extern "C" __attribute__((visibility("default")))
