// What the virtual terminal remembers between calls and processes: named values in the unit's
// store, and the profile the unit was made from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nv::terminal {

using Json = nlohmann::ordered_json;

int64_t state_get(std::string_view name, int64_t fallback);
void state_set(std::string_view name, int64_t value);
std::vector<uint8_t> state_blob(std::string_view name);
void state_set_blob(std::string_view name, const std::vector<uint8_t>& value);
std::string state_text(std::string_view name);
void state_set_text(std::string_view name, std::string_view value);

// The unit restarted (a warm boot, an OEM restart, download mode, an installation): counted,
// with its cause and time.
void record_restart(const std::string& cause);

// The profile the unit was made from, read once per unit.
std::shared_ptr<const Json> profile();

}  // namespace nv::terminal
