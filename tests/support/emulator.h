// The emulator that runs the build's programs when they are for another CPU than this machine's
// (qemu-user for the ARM build): the kernel cannot start such a program by itself, so the tests
// and the benchmark start the build's helpers through it.
#pragma once

#include <string>
#include <vector>

namespace nvtest {

// The emulator's command line (its absolute path and options; the build writes the words
// separated by '|'); empty for a native build.
inline std::vector<std::string> EmulatorCommand() {
    std::vector<std::string> parts;
#ifdef NORVANE_TEST_EMULATOR
    const std::string all = NORVANE_TEST_EMULATOR;
    for (size_t at = 0; at <= all.size();) {
        size_t end = all.find('|', at);
        if (end == std::string::npos) end = all.size();
        if (end > at) parts.push_back(all.substr(at, end - at));
        at = end + 1;
    }
#endif
    return parts;
}

// The command line that starts a program of the build: its path and arguments, behind the
// emulator when there is one. argv[0] of the result is the file to start.
inline std::vector<std::string> ProgramCommand(const std::string& program, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = EmulatorCommand();
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Whether the build's programs run under an emulator (a test the emulator cannot host is
// skipped there, with its reason).
inline bool Emulated() { return !EmulatorCommand().empty(); }

}  // namespace nvtest
