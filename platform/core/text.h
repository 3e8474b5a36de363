// Text on the unit is UTF-16; the store and the host speak UTF-8. Names on the unit compare
// without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "norvane/platform.h"

namespace nv::text {

std::u16string to16(std::string_view utf8);
std::string to8(std::u16string_view utf16);
// A zero-terminated wide string, read no further than max units (nullptr gives "").
std::u16string_view wz(const WCHAR* s, size_t max = SIZE_MAX);
// The case-folded form under which names are compared (UTF-8).
std::string fold(std::string_view utf8);
std::u16string fold16(std::u16string_view s);
// fold(to8(s)) in one step: an ASCII name (the common one) is folded without a UTF-8 copy.
std::string fold8(std::u16string_view s);
// The parts of a backslash-separated path (a registry key path, a file path on the unit, a
// version sub-block path), in order; empty parts are skipped, so "\\" and "" have none.
std::vector<std::u16string> split_path(std::u16string_view path);
// "Quoted" text with C escapes, as the trace shows a name when it is read.
std::string quote(std::u16string_view s);
std::string quote8(std::string_view s);
// Bytes as "[n: 01 02 ...]" (at most 64 shown, read from p), as the trace shows a dump.
std::string bytes(const void* p, size_t n);
std::string hex32(uint32_t v);
std::string ptr(const void* p);

}  // namespace nv::text
