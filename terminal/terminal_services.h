// The terminal's services: each plugs itself into the platform (install, once per process) and
// takes up its work when a unit is made (start).
#pragma once

namespace nv::terminal {

void install_power_manager();
void start_power_manager();

}  // namespace nv::terminal
