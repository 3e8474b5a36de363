// The registry as the unit's own services read it: straight from the store, without handles
// and without trace records (a service re-reading its settings is not an application call).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane/platform.h"

namespace nv::registry {

struct Value {
    DWORD type = 0;
    std::vector<uint8_t> data;
};

std::optional<Value> read(HKEY root, std::u16string_view path, std::u16string_view name);
// A value's first four bytes as a number (fewer bytes are zero-extended); fallback when missing.
DWORD read_dword(HKEY root, std::u16string_view path, std::u16string_view name, DWORD fallback);
// Names of the sub-keys of a key, in the order they were made; empty when the key is missing.
std::vector<std::u16string> subkeys(HKEY root, std::u16string_view path);

}  // namespace nv::registry
