// The built programs find their shared libraries beside themselves or in the system's folders,
// never in the folder they are started from: started in a folder that holds files named like
// the libraries they need (empty ones, which the dynamic loader would refuse as too short),
// they start as usual.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "unit_fixture.h"

extern char** environ;

namespace {

// The exit code of a program started in dir with its output thrown away, or -1.
int RunIn(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addchdir_np(&io, dir.c_str());
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &io, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&io);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct Program {
    const char* label;
    std::string path;
    std::vector<std::string> args;
};

class ProgramStart : public ::testing::TestWithParam<Program> {};

TEST_P(ProgramStart, LibrariesInTheWorkingFolderAreNotLoaded) {
    const Program& p = GetParam();
    // The technician's program is built only where Qt 6 was found: a program that is not there
    // is a skip with its reason, never a pass.
    if (::access(p.path.c_str(), X_OK) != 0) GTEST_SKIP() << p.path << " was not built (it needs Qt 6)";
    nvtest::TempDir dir;
    for (const char* name : {"libnorvane-platform.so.1", "libsqlite3.so.0", "libstdc++.so.6", "libgcc_s.so.1",
                             "libm.so.6", "libQt6Widgets.so.6", "libQt6Gui.so.6", "libQt6Core.so.6"})
        std::ofstream(dir.path() + "/" + name).flush();
    std::vector<std::string> args = {p.path};
    args.insert(args.end(), p.args.begin(), p.args.end());
    EXPECT_EQ(RunIn(NORVANE_BIN_DIR, args), 0);  // as a reference: it runs at all
    EXPECT_EQ(RunIn(dir.path(), args), 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramStart,
                         ::testing::Values(Program{"console", NORVANE_BIN_DIR "/norvane-terminal", {"--help"}},
                                           Program{"technician", NORVANE_BIN_DIR "/NorvaneTest", {"--help"}}),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.label); });

}  // namespace
