// norvane-terminal: the console of the virtual terminal. It sets up a unit, shows its state,
// reads and writes its registry, follows its trace, arms faults and calls any export of
// norvane.dll by name. Exit codes: 0 success, 1 failure, 2 usage error.
#include "console.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#ifdef NORVANE_CONSOLE_INSTALL
#include "install_cmd.h"
#endif

#ifndef NORVANE_VERSION
#define NORVANE_VERSION "unknown"
#endif

namespace nvt {

Console::Console()
    : app_{"The console of the Norvane virtual terminal: set up a unit, look into it, "
           "steer it and call norvane.dll.",
           "norvane-terminal"} {
    app_.require_subcommand(1);
    app_.fallthrough();  // --dir may also follow the subcommand
    app_.set_version_flag("--version", NORVANE_VERSION);
    app_.add_option("--dir", dir_,
                    "Terminal directory of the unit (default: $NORVANE_TERMINAL, else "
                    "$XDG_DATA_HOME/norvane/terminal, else ~/.local/share/norvane/terminal)");

    add_init_status(app_, action_);
    add_reg(app_, action_);
    add_trace_fault(app_, action_);
    add_call(app_, action_);
#ifdef NORVANE_CONSOLE_INSTALL
    add_install_commands(app_, action_);
#endif
}

int Console::parse(int argc, char** argv) {
    try {
        app_.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app_.exit(e);  // --help, --version
        std::cerr << "norvane-terminal: " << e.what() << " (see --help)\n";
        return 2;
    }
    return kRun;
}

int Console::run() {
    try {
        // Before any platform call: the platform opens the unit that $NORVANE_TERMINAL names.
        if (!dir_.empty()) {
            std::error_code ec;
            auto abs = std::filesystem::absolute(dir_, ec).lexically_normal();
            if (!abs.has_filename() && abs.has_parent_path()) abs = abs.parent_path();  // "x/"
            ::setenv("NORVANE_TERMINAL", (ec ? dir_ : abs.string()).c_str(), 1);
        }
        if (!action_) return 2;
        int rc = action_();
        std::cout.flush();
        return rc;
    } catch (const UsageError& e) {
        std::cout.flush();
        std::cerr << "norvane-terminal: " << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "norvane-terminal: " << e.what() << '\n';
        return 1;
    }
}

int console_main(int argc, char** argv) {
    Console console;
    int rc = console.parse(argc, argv);
    return rc == Console::kRun ? console.run() : rc;
}

}  // namespace nvt
