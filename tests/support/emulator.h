// The emulator that runs the build's programs when they are for another CPU than this machine's
// (qemu-user for the ARM build): the kernel cannot start such a program by itself, so the tests
// and the benchmark start the build's helpers through it.
#pragma once

#include <string>
#include <vector>

namespace nvtest {

// The emulator's command line (its absolute path and options); empty for a native build.
std::vector<std::string> EmulatorCommand();

// The command line that starts a program of the build: its path and arguments, behind the
// emulator when there is one. argv[0] of the result is the file to start.
std::vector<std::string> ProgramCommand(const std::string& program, const std::vector<std::string>& args = {});

// Whether the build's programs run under an emulator (a test the emulator cannot host is
// skipped there, with its reason).
bool Emulated();

}  // namespace nvtest
