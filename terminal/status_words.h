// The unit's status in words, as a technician reads it: each entry's key in words ("acTimeout"
// becomes "AC timeout"), values as text ("yes", "-"), groups indented below their caption. A
// service that shows its state otherwise (the control driver's fields) writes its own lines
// and falls back to these for anything of a shape it does not know.
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace nv::terminal::status_words {

// A part of the status as it is shown: keys in name order.
using Shown = nlohmann::json;

// A value that is not an object or a list, as text.
std::string scalar(const Shown& v);
// A key in words; keys that are not plain identifiers (names from the unit) stay as they are.
std::string words(const std::string& key);
// Any value as "Key: value" lines at the indent; objects become indented groups.
void generic(std::ostream& out, const std::string& key, const Shown& v, int indent);

}  // namespace nv::terminal::status_words
