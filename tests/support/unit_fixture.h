// A fresh unit for each test: its own terminal directory made from a shipped profile, the
// platform connected to it, and helpers to read what a call did.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator.h"
#include "norvane/host.h"

namespace nvtest {

class UnitTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Makes the unit from another profile (a shipped name or a file).
    void Reinit(const std::string& profile);

    // Trace lines ("op(args) = result") of what happened since the last Mark().
    void Mark();
    std::vector<std::string> Calls();
    // The same, only of the given operations.
    std::vector<std::string> Calls(const std::vector<std::string>& ops);
    // The records themselves (with last-error values, times, threads) since the last Mark().
    std::vector<nv::TraceRecord> Records();

    // Every handle the platform holds, besides modules, as "kind name" lines.
    static std::vector<std::string> OpenObjects();

    std::string dir_;
    std::string profile_ = "default";
    int64_t mark_ = 0;
};

// The export name of the module m, looked up through the platform loader, as a pointer of its
// own type; null when the module has no such export. The module stays loaded: the caller frees it.
template <class Fn>
Fn* Export(HMODULE m, const char* name) {
    std::u16string w(name, name + std::char_traits<char>::length(name));
    return reinterpret_cast<Fn*>(reinterpret_cast<void*>(GetProcAddressW(m, w.c_str())));
}

// Whether a trace line fits a pattern in which '*' stands for any run of characters: buffer
// addresses and other values that differ from run to run.
bool LineMatches(const std::string& pattern, const std::string& line);

// Success when the trace lines fit the patterns one for one; else both lists, side by side.
::testing::AssertionResult TraceMatches(const std::vector<std::string>& actual,
                                        const std::vector<std::string>& expected);

// Runs this test program again as a child with the environment variable `flag` set to 1 (the
// copy acts on the flag before any test runs) and waits for it: its exit code, or -1.
int SpawnSelf(const char* flag);

// A temporary folder removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace nvtest
