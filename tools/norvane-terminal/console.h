// The console's command line as a unit of its own: the program's main() is console_main(), and
// whatever drives the console in-process (the argument fuzzer) reads a command line with
// Console::parse, may look at what was asked through app(), and runs it with Console::run.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "common.h"

namespace nvt {

class Console {
public:
    Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Reads the command line. kRun when a subcommand is ready to run, else the exit code:
    // 0 after --help or --version (printed to standard output), 2 for a usage error (one line
    // on standard error).
    static constexpr int kRun = -1;
    int parse(int argc, char** argv);
    // Runs what parse() read; the exit code: 0 success, 1 failure, 2 usage error.
    int run();

    // The parsed command line: which subcommand, which options were given.
    const CLI::App& app() const { return app_; }
    const std::string& dir() const { return dir_; }

    // "norvane-terminal 1.7.0 (...)": what --version prints.
    static std::string version_text();

private:
    void add_help();
    std::string unknown_command(int argc, char** argv) const;
    std::string unknown_option(int argc, char** argv) const;
    bool flush_output();

    bool output_error_shown_ = false;
    bool json_ = false;  // --json was given: a failure is also said as JSON on standard output
    CLI::App app_;
    std::string dir_;
    Action action_;
};

// The whole program: parse, then run.
int console_main(int argc, char** argv);

}  // namespace nvt
