/*
 * Gives each test a unit in a new temporary directory and reads back what the platform traced.
 * SetUp connects the platform to the directory, turns tracing on and sets the mark; Calls and
 * Records then return what came after that mark, and Reinit sets it anew. Calls yields text lines,
 * which TraceMatches compares with patterns through LineMatches. SpawnSelf runs the test program
 * again as a child process.
 */
#include "unit_fixture.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace nvtest {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "norvane-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in tmpl, so path_ is taken afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void UnitTest::SetUp() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "norvane-unit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ::setenv("NORVANE_TERMINAL", dir_.c_str(), 1);
    nv::platform_reset();
    nv::terminal_init(dir_, profile_, true);
    nv::trace_enable(true);
    // Set last, so that Calls() leaves out whatever the setup itself traced.
    Mark();
}

void UnitTest::TearDown() {
    nv::platform_reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void UnitTest::Reinit(const std::string& profile) {
    nv::platform_reset();
    nv::terminal_init(dir_, profile, true);
    Mark();
}

void UnitTest::Mark() { mark_ = nv::trace_mark(); }

std::vector<std::string> UnitTest::Calls() { return Calls({}); }

std::vector<std::string> UnitTest::Calls(const std::vector<std::string>& ops) {
    std::vector<std::string> out;
    for (auto& r : nv::trace_since(mark_)) {
        // An empty list of operations selects every record.
        bool wanted = ops.empty();
        for (auto& o : ops) wanted |= r.op == o;
        if (wanted) out.push_back(r.line());
    }
    return out;
}

std::vector<nv::TraceRecord> UnitTest::Records() { return nv::trace_since(mark_); }

// Backtracks to the latest '*' only: on a mismatch that star takes one more character and matching
// resumes after it. For pattern "a*bc" and line "abbc" the star is empty at first, b fits, c fails
// against the second b, so the star takes the first b and "bc" fits the rest.
bool LineMatches(const std::string& pattern, const std::string& line) {
    // '*' is the only special character: brackets and the rest of a trace line are literal.
    size_t p = 0, l = 0, starP = std::string::npos, starL = 0;
    while (l < line.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starL = l;
        } else if (p < pattern.size() && pattern[p] == line[l]) {
            ++p;
            ++l;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            l = ++starL;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

::testing::AssertionResult TraceMatches(const std::vector<std::string>& actual,
                                        const std::vector<std::string>& expected) {
    bool same = actual.size() == expected.size();
    // The sizes are compared first, so expected[i] stays in range.
    for (size_t i = 0; same && i < actual.size(); ++i) same = LineMatches(expected[i], actual[i]);
    if (same) return ::testing::AssertionSuccess();
    auto out = ::testing::AssertionFailure() << "\n  trace:";
    for (auto& a : actual) out << "\n    " << a;
    out << "\n  expected:";
    for (auto& e : expected) out << "\n    " << e;
    return out;
}

std::vector<std::string> UnitTest::OpenObjects() {
    std::vector<std::string> out;
    for (auto& o : nv::open_objects())
        if (o.kind != "module") out.push_back(o.kind + " " + o.name);
    return out;
}

int SpawnSelf(const char* flag) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back(std::string(flag) + "=1");
    std::vector<char*> envp;
    // The pointers go into env's own strings, so env must be complete before this loop: growing it
    // afterwards could move them.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The program's own path: under an emulator /proc/self/exe names the program it runs, which
    // the kernel cannot start by itself.
    std::error_code ec;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return -1;
    std::vector<std::string> command = ProgramCommand(self);
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    // A child ended by a signal has no exit code and also gives -1.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace nvtest
