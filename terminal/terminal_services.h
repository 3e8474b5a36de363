// The terminal's services: each plugs itself into the platform (install, once per process) and
// takes up its work when a unit is made (start).
#pragma once

#include <cstdint>

namespace nv::terminal {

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
