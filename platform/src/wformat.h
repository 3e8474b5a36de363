// The platform's wide printf: %s takes a wide string, %S a narrow one; %c a wide character,
// %C a narrow one; d i u x X o p with flags, width, precision and the h, l, ll, z lengths.
#pragma once

#include <cstdarg>
#include <string>

#include "norvane/platform.h"

namespace nv::wformat {

std::u16string format(const WCHAR* fmt, va_list ap);

}  // namespace nv::wformat
