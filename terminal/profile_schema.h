// The profile format: profiles/profile.schema.json, shipped with the profiles and built into the
// platform, checked before a unit is made from a profile file.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace nv::terminal {

// The schema's text.
const std::string& profile_schema();

// Parses and checks a profile's text against the schema; throws std::invalid_argument naming
// the file (as given) and the field at fault: "my.json: driver.wlanPower: expected an integer,
// got a string".
void check_profile(const std::string& text, const std::string& file);

// The bounds of the text itself, before it is parsed: its size in bytes and how deep its
// brackets nest (profile_limits.h); throws std::invalid_argument saying which and the bound.
void check_profile_bounds(const std::string& text);

// The check alone, on a parsed value (the message starts with the field).
void check_profile_json(const nlohmann::json& profile);

}  // namespace nv::terminal
