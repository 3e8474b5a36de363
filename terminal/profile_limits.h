// The bounds of a profile, each with its reason. A profile is refused beyond any of them, with
// the field and the bound, before anything of a unit is touched. The widths of the unit's
// records (a model name of 9 characters, a device ID of 16, a system information text of 19,
// six words of a build stamp, three bytes of the CPLD version) are the records' layout and stand
// with each field in profiles/profile.schema.json; these are the bounds the layout leaves open.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nv::terminal::limits {

// A whole profile file, in bytes. The largest shipped profile is about 3 KB; a unit keeps its
// profile in its store and every process of the unit parses it once, so a profile of tens of
// megabytes made each identity getter take seconds and hundreds of megabytes in every process.
inline constexpr size_t kProfileBytes = 1024 * 1024;

// Brackets nested in a profile. The format's deepest field is a registry value's string list
// (profile > registry > key > value > multi_sz), five levels; deeper nesting is no profile,
// and is refused by a scan of the text before it is parsed, so that no parser or checker walks
// tens of thousands of levels.
inline constexpr size_t kProfileDepth = 16;

// A text field the record layout does not bound (a description, a name, a manufacturing text,
// a registry value's data, an adapter's name, a field's own name), in characters. The texts the
// unit answers with are short; what a profile seeds into the registry are settings, and larger
// values are written afterwards with reg set or reg import.
inline constexpr size_t kTextChars = 4096;

// Items of a list the record layout does not bound (the adapters, a registry string list).
inline constexpr size_t kListItems = 256;

// The ranges of the integer fields, as their records hold them: a byte, a 16-bit word, a
// 32-bit word. A value beyond is refused, never wrapped into the record.
inline constexpr uint64_t kByteMax = 0xFF;
inline constexpr uint64_t kWordMax = 0xFFFF;
inline constexpr uint64_t kDwordMax = 0xFFFFFFFF;

}  // namespace nv::terminal::limits
