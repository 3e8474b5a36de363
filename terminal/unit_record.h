// What the virtual terminal records of the unit as a whole: its restarts, and the profile it was
// made from. The named values each driver and service remembers are the core's state rows
// (state_store.h).
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace nv::terminal {

using Json = nlohmann::ordered_json;

// The unit restarted (a warm boot, an OEM restart, download mode, an installation): counted,
// with its cause and time.
void record_restart(const std::string& cause);

// The profile the unit was made from, read once per unit.
std::shared_ptr<const Json> profile();

}  // namespace nv::terminal
