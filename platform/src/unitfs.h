// The unit's file system: unit paths (backslashes, from the root: "windows\\norvane.dll")
// map into fs/ of the terminal directory and can never leave it. Names match without regard
// to case, as on the unit. Every file operation resolves its paths here, under one rule: a name
// never holds < > : " / | ? * or a control character, ".." never climbs, and a link is never
// followed (it may lead out of the unit).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norvane/platform.h"

namespace nv::unitfs {

// The longest path the unit takes, counted from the root's backslash (the buffer of 260 units
// less its terminator).
constexpr size_t kMaxPath = 259;
// The longest name of one element a host folder takes (bytes of UTF-8).
constexpr size_t kMaxHostName = 255;

// The root of the unit's file system on the host.
std::string root();

// Whether a character may stand in a name of the unit's files.
bool name_char(char16_t c);

// An entry of a host folder.
struct Entry {
    std::string path;
    bool link = false;
    bool dir = false;
};
// The entry of a host folder whose name matches without regard to case (the exact spelling
// first); nullopt when there is none.
std::optional<Entry> entry_in(const std::string& hostDir, const std::string& name);

// Where a unit path leads. error is ERROR_SUCCESS when the folder that holds the last element
// exists inside the unit; the last element itself may or may not exist. Otherwise it is the
// error MoveFileW gives: ERROR_INVALID_NAME for a character no name holds, ERROR_ACCESS_DENIED
// for "..", the root itself or a link, ERROR_PATH_NOT_FOUND for a missing folder,
// ERROR_FILENAME_EXCED_RANGE for an element longer than a host name.
struct Resolved {
    DWORD error = ERROR_SUCCESS;
    std::string folder;             // host folder of the last element
    std::string name;               // the last element as written
    std::optional<Entry> existing;  // the entry it names, when there is one
    std::u16string canonical;       // the path without leading backslash, single separators
};
Resolved resolve(std::u16string_view unitPath);

// The host path of an existing file or folder; nullopt when it does not exist or the path is
// refused.
std::optional<std::string> find(std::u16string_view unitPath);
// A file in a host folder whose name matches without regard to case; never a link.
std::optional<std::string> find_in(const std::string& hostDir, std::string_view name);

}  // namespace nv::unitfs
