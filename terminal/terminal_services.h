// The terminal's services: each plugs itself into the platform (install, once per process) and
// takes up its work when a unit is made (start).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nv::terminal {

// What the terminal does for the platform (terminal.cpp registers them as its services::Terminal).
void install();
void seed(const std::string& profileJson);
std::string status_json();
std::string status_text();
// The unit changed power source (backlight.cpp).
void set_power_source(const std::string& source);
// The profiles that ship with the terminal (written at configure time): name and JSON text.
const std::vector<std::pair<std::string, std::string>>& shipped_profiles();

// Each install_ adds the service and its state report; each start_ sets up its state in a
// unit being made.
void install_mis_driver();
// The control driver's settings as a profile gives them, each a 32-bit word: read in range, or
// refused (std::invalid_argument naming the field) before anything of the unit is kept.
struct MisSettings {
    int64_t wlanPower, btPower, scannerPower, vibratorPower, led, powerButton, touchPanel, ipmMode;
};
MisSettings mis_settings(const nlohmann::ordered_json& profileDriver);
void start_mis_driver(const MisSettings& settings, const std::vector<uint8_t>& systemInfoEx);
void install_power_manager();
void start_power_manager();
void install_backlight();
void start_backlight(const std::string& powerSource);
void install_taskbar();
void start_taskbar();
void install_display();
void start_display(int64_t orientation);
void install_modules();
void install_key_handling();
void start_key_handling();

}  // namespace nv::terminal
