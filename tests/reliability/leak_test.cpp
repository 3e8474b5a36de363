// Load, look up, call and free, cycle after cycle, each cycle the next export of the library in
// turn, as the technician's program does for every press: afterwards the platform holds no
// handle, key, event or block for any of it, and the process's resident memory has stayed flat.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "emulator.h"
#include "export_mix.h"
#include "unit_fixture.h"

namespace {

// Resident memory of this process's own, in KiB: pages of mapped files (the unit's trace, whose
// size is fixed when it is made, and the libraries) are the files', and are left out.
long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0, shared = 0;
    statm >> size >> resident >> shared;
    return (resident - shared) * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Under valgrind or AddressSanitizer the process's memory is theirs (shadow memory, freed
// blocks held back), and their own leak checks take the place of the comparison.
bool MemoryIsTheTools() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "vgpreload");
#endif
}

unsigned Cycles() {
    const char* v = std::getenv("NORVANE_LEAK_CYCLES");
    return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : 10000;
}

// Growth allowed between the end of the warm-up and the end of the run: a few pages of the
// allocator's own. A leak of 64 bytes a cycle passes it within the full run of 10,000 cycles.
constexpr long kToleranceKiB = 512;
// The trace is emptied this often, as a technician's console does now and then.
constexpr unsigned kTraceClearEvery = 275;

using LeakTest = nvtest::UnitTest;

TEST_F(LeakTest, LoadCallFreeCyclesLeaveNothingBehind) {
    const auto& mix = nvrel::export_mix();
    const unsigned cycles = Cycles();
    // Twenty rounds through all 55 exports before memory is measured: every module, statement
    // and store page the run needs is in place by then.
    const unsigned warmup = 20 * static_cast<unsigned>(mix.size());
    ASSERT_GT(cycles, warmup);

    nvrel::Writes writes;
    unsigned failures = 0;
    long warm = 0, peak = 0;
    auto start = std::chrono::steady_clock::now();
    for (unsigned c = 0; c < cycles; ++c) {
        const auto& e = mix[c % mix.size()];
        HMODULE m = LoadLibraryW(u"norvane.dll");
        ASSERT_NE(m, nullptr) << "cycle " << c << ", error " << GetLastError();
        FARPROC f = GetProcAddressW(m, nv::utf16(e.name).c_str());
        ASSERT_NE(f, nullptr) << e.name;
        BOOL ok = e.call(f, 0, c / static_cast<unsigned>(mix.size()), writes);
        if ((ok != 0) != e.succeeds) {
            ++failures;
            ADD_FAILURE() << e.name << " returned " << ok << " in cycle " << c;
        }
        ASSERT_TRUE(FreeLibrary(m)) << "cycle " << c;
        if ((c + 1) % kTraceClearEvery == 0) nv::trace_clear();
        if (c + 1 == warmup) warm = ResidentKiB();
        if (c + 1 > warmup && (c + 1) % 500 == 0) peak = std::max(peak, ResidentKiB());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long end = ResidentKiB();
    peak = std::max(peak, end);
    std::printf("leaks: %u cycles (each export %u times), %u failures, RSS after warm-up %ld KiB, "
                "peak %ld KiB, at the end %ld KiB (%+ld KiB), %.2f s\n",
                cycles, cycles / static_cast<unsigned>(mix.size()), failures, warm, peak, end, end - warm,
                seconds);

    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    // The report keeps its two platform libraries once taken (they are never freed), but the
    // library itself is gone and nothing is held twice.
    std::map<std::string, int> modules;
    for (auto& o : nv::open_objects())
        if (o.kind == "module") ++modules[o.name];
    EXPECT_EQ(modules.count("norvane.dll"), 0u);
    for (auto& [name, n] : modules) EXPECT_EQ(n, 1) << name;
    // Under an emulator (qemu-user for the ARM build) the resident memory is the emulator's: its
    // cache of translated code grows with every load of the library at a new address. The
    // comparison is left out there, and the test says so as a skip once the rest has held.
    if (nvtest::Emulated())
        GTEST_SKIP() << "resident memory not compared under the emulator (" << nvtest::EmulatorCommand().front()
                     << "): its translated code, not this process's, grew from " << warm << " to " << end << " KiB";
    if (!MemoryIsTheTools()) {
        EXPECT_LE(end - warm, kToleranceKiB) << "resident memory grew from " << warm << " to " << end << " KiB";
    }
}

}  // namespace
