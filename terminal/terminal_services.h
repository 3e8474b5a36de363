// The terminal's services: each plugs itself into the platform (install, once per process) and
// takes up its work when a unit is made (start).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nv::terminal {

// What the terminal does for the platform (terminal.cpp registers them as its services::Terminal).
void install();
void seed(const std::string& profileJson);
std::string status_json();
// The profiles that ship with the terminal (written at configure time): name and JSON text.
const std::vector<std::pair<std::string, std::string>>& shipped_profiles();

void install_power_manager();
void start_power_manager();
void install_backlight();
void start_backlight();
void install_taskbar();
void start_taskbar();
void install_display();
void start_display(int64_t orientation);
void install_modules();
void install_key_handling();
void start_key_handling();

}  // namespace nv::terminal
