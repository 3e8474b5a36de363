// The unit's file system: unit paths (backslashes, from the root: "windows\\norvane.dll")
// map into fs/ of the terminal directory and can never leave it. Names match without regard
// to case, as on the unit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nv::unitfs {

// The root of the unit's file system on the host.
std::string root();
// The host path of an existing file or folder, matched without regard to case; nullopt when
// it does not exist or the path would leave the root ("..", links out).
std::optional<std::string> find(std::u16string_view unitPath);
// The host path a new entry would take: the parent must exist (matched without regard to
// case), the last element is kept as written. nullopt when the parent is missing or the path
// is not allowed.
std::optional<std::string> place(std::u16string_view unitPath);
// Whether a unit path is well formed and stays inside the root.
bool allowed(std::u16string_view unitPath);
// A file in a host folder whose name matches without regard to case.
std::optional<std::string> find_in(const std::string& hostDir, std::string_view name);

}  // namespace nv::unitfs
