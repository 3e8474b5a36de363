// norvane-terminal: the console of the virtual terminal. It sets up a unit, shows its state,
// reads and writes its registry, follows its trace, arms faults and calls any export of
// norvane.dll by name. Exit codes: 0 success, 1 failure, 2 usage error.
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "common.h"
#ifdef NORVANE_CONSOLE_INSTALL
#include "install_cmd.h"
#endif

#ifndef NORVANE_VERSION
#define NORVANE_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    CLI::App app{"The console of the Norvane virtual terminal: set up a unit, look into it, "
                 "steer it and call norvane.dll.",
                 "norvane-terminal"};
    app.require_subcommand(1);
    app.fallthrough();  // --dir may also follow the subcommand
    app.set_version_flag("--version", NORVANE_VERSION);
    std::string dir;
    app.add_option("--dir", dir,
                   "Terminal directory of the unit (default: $NORVANE_TERMINAL, else "
                   "$XDG_DATA_HOME/norvane/terminal, else ~/.local/share/norvane/terminal)");

    nvt::Action action;
    nvt::add_init_status(app, action);
    nvt::add_reg(app, action);
    nvt::add_trace_fault(app, action);
    nvt::add_call(app, action);
#ifdef NORVANE_CONSOLE_INSTALL
    nvt::add_install_commands(app, action);
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::cerr << "norvane-terminal: " << e.what() << " (see --help)\n";
        return 2;
    }

    try {
        // Before any platform call: the platform opens the unit that $NORVANE_TERMINAL names.
        if (!dir.empty()) {
            std::error_code ec;
            auto abs = std::filesystem::absolute(dir, ec).lexically_normal();
            if (!abs.has_filename() && abs.has_parent_path()) abs = abs.parent_path();  // "x/"
            ::setenv("NORVANE_TERMINAL", (ec ? dir : abs.string()).c_str(), 1);
        }
        if (!action) return 2;
        int rc = action();
        std::cout.flush();
        return rc;
    } catch (const nvt::UsageError& e) {
        std::cout.flush();
        std::cerr << "norvane-terminal: " << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "norvane-terminal: " << e.what() << '\n';
        return 1;
    }
}
