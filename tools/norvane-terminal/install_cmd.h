// install and uninstall: the console stands in for the unit's cabinet installer. It loads
// NorvaneInstall.dll through the platform loader, calls its hooks around copying norvane.dll
// into (or removing it from) the unit's \windows, and tells what happened.
#pragma once

#include <CLI/CLI.hpp>

#include "common.h"

namespace nvt {

// Adds the subcommands; the chosen one stores its action, which main runs once --dir is
// applied and whose result is the exit code (as every command family of the console does).
void add_install_commands(CLI::App& app, Action& action);

}  // namespace nvt
