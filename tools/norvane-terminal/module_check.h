// Whether a host file is a norvane.dll that `install` may put onto the unit.
#pragma once

#include <optional>
#include <string>

namespace nvt {

// Why the file is not a norvane.dll for this unit; nullopt when it is one: a little-endian ELF
// shared object of the build's own class (64-bit on the PC, 32-bit in the ARM build) whose
// dynamic symbols define every export of the library's table. The file is only read, never
// loaded.
std::optional<std::string> not_a_norvane_library(const std::string& path);

}  // namespace nvt
