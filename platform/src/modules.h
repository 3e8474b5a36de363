// The module search that LoadLibraryW uses, shared with the version calls so that both find the
// same file for a name: a unit path ("windows\\x.dll") is taken as it is; a bare name is looked
// for in the folders of NORVANE_LIBRARY_PATH, then in the running program's own folder, then in
// \windows of the unit, without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace nv::modules {

// The host file of a module name, or "" when none is found.
std::string locate(std::u16string_view name);

}  // namespace nv::modules
