// The documented JSON documents of report --json and status --json: one object each, with the
// shape's number, the console that wrote it, the time and the unit's identity first, then the
// command's own fields under stable names (tools/norvane-terminal/README.md, "JSON for fleets").
#pragma once

#include <string>
#include <string_view>

#include "common.h"

namespace nvt {

// The shape's number: raised whenever a field is removed, renamed or changes its meaning (new
// fields may appear within a number).
constexpr int kJsonSchema = 1;

// {"schema", "document", "generator", "time", "unit": {"dir", "profile", "model"}} for a
// document of the given name ("report", "status"), the unit named from its own status.
Json fleet_document(const std::string& document, const Json& status);

// A report text without the blanks the unit's record pads it with.
std::string trim_padding(std::string_view text);
// A MAC address as six lowercase hex pairs joined by colons ("00:12:34:56:78:9a"), from the
// unit's dotted form or any other separator; text that is no MAC address comes back trimmed.
std::string normalise_mac(std::string_view text);

// The extended record's texts, labelled: field n under its stable name.
Json label_system_info_ex(const Json& texts);

}  // namespace nvt
