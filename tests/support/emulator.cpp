/*
 * Splits the '|'-separated command compiled in as NORVANE_TEST_EMULATOR and puts its parts before
 * a program's path; no parts means a native run.
 */
#include "emulator.h"

namespace nvtest {

std::vector<std::string> EmulatorCommand() {
    std::vector<std::string> parts;
#ifdef NORVANE_TEST_EMULATOR
    const std::string all = NORVANE_TEST_EMULATOR;
    // Empty pieces are dropped, so "a||b" gives just a and b; arguments may hold spaces.
    for (size_t at = 0; at <= all.size();) {
        size_t end = all.find('|', at);
        if (end == std::string::npos) end = all.size();
        if (end > at) parts.push_back(all.substr(at, end - at));
        at = end + 1;
    }
#endif
    return parts;
}

std::vector<std::string> ProgramCommand(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = EmulatorCommand();
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

bool Emulated() { return !EmulatorCommand().empty(); }

}  // namespace nvtest
