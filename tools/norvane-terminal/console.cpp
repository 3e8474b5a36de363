// norvane-terminal: the console of the virtual terminal. It sets up a unit, shows its state,
// reads and writes its registry, follows its trace, arms faults and calls any export of
// norvane.dll by name. Exit codes: 0 success, 1 failure, 2 usage error.
#include "console.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    app_.set_version_flag("--version", version_text());
    app_.add_option("--dir", dir_,
                    "Terminal directory of the unit (default: $NORVANE_TERMINAL, else "
                    "$XDG_DATA_HOME/norvane/terminal, else ~/.local/share/norvane/terminal)");

    add_init_status(app_, action_);
    add_reg(app_, action_);
    add_trace_fault(app_, action_);
    add_call(app_, action_);
    add_report(app_, action_);
#ifdef NORVANE_CONSOLE_INSTALL
    add_install_commands(app_, action_);
#endif
    add_help();
}

std::string Console::version_text() {
    return std::string("norvane-terminal ") + NORVANE_VERSION +
           " (the console of the Norvane virtual terminal, for norvane.dll " + NORVANE_VERSION + ")";
}

// help [COMMAND [SUBCOMMAND]]: the same text as COMMAND --help.
void Console::add_help() {
    auto words = std::make_shared<std::vector<std::string>>();
    auto* help = app_.add_subcommand("help", "Show the help of the console, or of one command: help reg export");
    help->add_option("command", *words, "Command (and sub-command) to explain");
    help->callback([this, words] {
        action_ = [this, words] {
            const CLI::App* at = &app_;
            std::string path;
            for (auto& w : *words) {
                const CLI::App* next = nullptr;
                for (const CLI::App* sub : at->get_subcommands([](const CLI::App*) { return true; }))
                    if (sub->get_name() == w) next = sub;
                if (!next) {
                    std::vector<std::string> names;
                    for (const CLI::App* sub : at->get_subcommands([](const CLI::App*) { return true; }))
                        names.push_back(sub->get_name());
                    throw UsageError("help: unknown command '" + (path.empty() ? "" : path + " ") + w + "'" +
                                     did_you_mean(w, names));
                }
                at = next;
                path += (path.empty() ? "" : " ") + w;
            }
            // Through the formatter: App::help() of the top would show the help of the command
            // being run, which is this one.
            std::string name = "norvane-terminal" + (path.empty() ? "" : " " + path);
            std::cout << at->get_formatter()->make_help(at, name, CLI::AppFormatMode::Normal);
            return 0;
        };
    });
}

namespace {

std::vector<std::string> subcommand_names(const CLI::App* app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

// The options a command takes, as typed: "--json", "-n".
std::vector<std::string> option_names(const CLI::App* app) {
    std::vector<std::string> names;
    for (const CLI::Option* o : app->get_options()) {
        for (auto& l : o->get_lnames()) names.push_back("--" + l);
        for (auto& s : o->get_snames()) names.push_back("-" + s);
    }
    return names;
}

// " (did you mean ...?)" for a mistyped option: the names close to it, and for a one-letter
// option ("-V") the long ones that begin with its letter in either case ("--version").
std::string option_suggestion(const std::string& typed, const std::vector<std::string>& names) {
    if (typed.size() != 2 || typed[0] != '-') return did_you_mean(typed, names);
    std::vector<std::string> same;
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(typed[1])));
    for (auto& n : names)
        if (n.size() > 3 && n[0] == '-' && n[1] == '-' && n[2] == letter) same.push_back(n);
    if (same.empty()) return did_you_mean(typed, names);
    std::string s = " (did you mean ";
    for (size_t i = 0; i < same.size(); ++i) s += (i ? ", " : "") + same[i];
    return s + "?)";
}

}  // namespace

// The words that are not options (nor an option's value) must name a command, and under a
// command that has sub-commands, one of those: CLI11 would otherwise report only that a
// subcommand is required. An option before the command must be one of the console's own.
std::string Console::unknown_command(int argc, char** argv) const {
    const CLI::App* at = &app_;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") break;
        if (a == "--dir") {
            ++i;
            continue;
        }
        if (!a.empty() && a[0] == '-') {
            if (at == &app_) {
                std::string name = a.substr(0, a.find('='));
                auto known = option_names(&app_);
                if (std::find(known.begin(), known.end(), name) == known.end())
                    return "unknown option '" + name + "'" + option_suggestion(name, known);
            }
            continue;
        }
        auto names = subcommand_names(at);
        if (names.empty()) return {};  // the command's own arguments
        const CLI::App* next = nullptr;
        for (const CLI::App* sub : at->get_subcommands([](const CLI::App*) { return true; }))
            if (sub->get_name() == a) next = sub;
        if (!next) {
            if (at != &app_ && at->get_require_subcommand_min() == 0) return {};
            return "unknown " + (path.empty() ? std::string("command") : path + " command") + " '" + a + "'" +
                   did_you_mean(a, names);
        }
        at = next;
        path += (path.empty() ? "" : " ") + a;
    }
    return {};
}

// After CLI11 refused the line: an option that neither the command given nor any command above
// it takes, with the names close to it. Empty when every option is known.
std::string Console::unknown_option(int argc, char** argv) const {
    std::vector<const CLI::App*> chain{&app_};
    for (;;) {
        auto parsed = chain.back()->get_subcommands();
        if (parsed.empty()) break;
        chain.push_back(parsed.front());
    }
    std::vector<std::string> known;
    for (auto* a : chain)
        for (auto& n : option_names(a)) known.push_back(n);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") break;
        if (a.size() < 2 || a[0] != '-' || std::isdigit(static_cast<unsigned char>(a[1]))) continue;
        std::string name = a.substr(0, a.find('='));
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        std::string where = chain.size() > 1 ? chain.back()->get_name() : std::string("norvane-terminal");
        std::vector<std::string> own = option_names(chain.back());
        if (chain.size() > 1)
            for (auto& n : option_names(&app_)) own.push_back(n);
        return "unknown option '" + name + "' for " + where + option_suggestion(name, own);
    }
    return {};
}

int Console::parse(int argc, char** argv) {
    std::string unknown = unknown_command(argc, argv);
    if (!unknown.empty()) {
        std::cerr << "norvane-terminal: " << unknown << " (see: norvane-terminal --help)\n";
        return 2;
    }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--") == 0)
            break;
        else if (std::strcmp(argv[i], "--json") == 0)
            json_ = true;
    try {
        app_.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app_.exit(e);  // --help, --version
        std::string option = unknown_option(argc, argv);
        std::cerr << "norvane-terminal: " << (option.empty() ? std::string(e.what()) : option) << " (see --help)\n";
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
        if (!flush_output()) return 1;
        return rc;
    } catch (const UsageError& e) {
        flush_output();
        std::cerr << "norvane-terminal: " << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        flush_output();
        // A failure of the unit's storage is named by the last-error value a platform call
        // leaves for it, so that the console and a program using the unit say the same thing.
        // (A missing unit keeps its own plain message.)
        if (uint32_t code = nv::storage_error(e); code && code != ERROR_NOT_READY) {
            std::cerr << "norvane-terminal: error " << error_text(code) << ": " << e.what() << '\n';
            if (json_) {
                print_json(Json{{"error", code}, {"errorText", error_name(code)}, {"message", e.what()}});
                flush_output();
            }
            return 1;
        }
        std::cerr << "norvane-terminal: " << e.what() << '\n';
        return 1;
    }
}

// Standard output on its way, or the failure said: a backup written to a full disk must not
// end as a success.
bool Console::flush_output() {
    errno = 0;
    std::cout.flush();
    int err = errno;
    bool ok = std::fflush(stdout) == 0;
    if (!err) err = errno;
    ok = ok && !std::ferror(stdout) && std::cout.good();
    if (!ok && !output_error_shown_) {
        output_error_shown_ = true;
        std::cerr << "norvane-terminal: cannot write to standard output"
                  << (err ? std::string(": ") + std::strerror(err) : std::string()) << '\n';
    }
    return ok;
}

int console_main(int argc, char** argv) {
    Console console;
    int rc = console.parse(argc, argv);
    return rc == Console::kRun ? console.run() : rc;
}

}  // namespace nvt
