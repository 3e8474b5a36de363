// What the benchmark's sections share: the unit and the library in use, the clock, the
// reporter that collects every benchmark's time for the tables printed after the run, and each
// section's entry points (bench_main.cpp runs them in order).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "norvane.h"
#include "norvane/host.h"

namespace nvbench {

extern std::string g_unit;  // the fresh default unit the exports run on
extern std::string g_bin;   // the folder of the built programs and modules

// ---- The unit and the library in use ---------------------------------------------------------

// The platform keeps one unit per process; switching drops its handles, the library's module
// among them, so the library is loaded again on the unit switched to.
struct Session {
    std::string dir;
    HMODULE lib = nullptr;

    void Use(const std::string& unit) {
        if (unit == dir) {
            if (!lib) lib = Load();
            return;
        }
        Release();
        ::setenv("NORVANE_TERMINAL", unit.c_str(), 1);
        nv::platform_reset();
        dir = unit;
        lib = Load();
    }
    static HMODULE Load() {
        HMODULE m = LoadLibraryW(u"norvane.dll");
        if (!m) {
            std::fprintf(stderr, "norvane_bench: cannot load norvane.dll from %s\n", g_bin.c_str());
            std::exit(1);
        }
        return m;
    }
    // The library released, the unit kept: a module loaded by neither side of a comparison.
    void Release() {
        if (lib) FreeLibrary(lib);
        lib = nullptr;
    }
    // The library released and the unit let go of: the next Use loads both afresh. Dropping the
    // platform's handles with the library still held would leave it mapped for good, and every
    // load after it would find it mapped instead of loading it.
    void Reset() {
        Release();
        dir.clear();
    }
    void* Proc(const char* name) {
        std::u16string w(name, name + std::strlen(name));
        return reinterpret_cast<void*>(GetProcAddressW(lib, w.c_str()));
    }
};
extern Session g_session;

template <class F>
F* As(void* f) {
    return reinterpret_cast<F*>(f);
}

int64_t NowNs();
// The trace as the environment asks for it: on unless NORVANE_TRACE=0.
bool TraceWanted();
double Median(std::vector<double> v);

// ---- Reporting -----------------------------------------------------------------------------

struct Timing {
    double real = 0;  // ns per iteration
    double cpu = 0;
    int64_t iterations = 0;
};

// Collects each benchmark's time per iteration so the tables can be printed after the run.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (auto& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            times[r.run_name.function_name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime(), r.iterations};
            auto ref = r.counters.find("reference_ns");
            if (ref != r.counters.end())
                pairs[r.run_name.function_name].push_back({r.GetAdjustedRealTime(), ref->second.value});
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Timing> times;
    std::map<std::string, std::vector<std::pair<double, double>>> pairs;  // ours, reference (ns)
};

// ---- 1. Every export (bench_exports.cpp) ------------------------------------------------------

struct ExportCase {
    const char* name;
    const char* args;  // the arguments, as the table shows them
    BOOL (*call)(void* fn);
};
struct ExportResult {
    BOOL first = 0;       // result of the first call
    size_t leftOpen = 0;  // platform objects besides the library's module open after the loop
};
std::span<const ExportCase> Exports();
extern std::map<std::string, ExportResult> g_exportResults;
std::string ExportLabel(const ExportCase& c);
void BM_Export(benchmark::State& state, const ExportCase* c);
// The table must name every export of the export table (exports.map), and nothing else.
bool TableCoversExports();

// ---- 2. Ratios against their references (bench_ratios.cpp) -------------------------------------

struct RatioPair {
    const char* what;
    const char* name;
    void (*fn)(benchmark::State&);
    double target;
};
std::span<const RatioPair> Ratios();
// The trace records one whole action writes (measured by the trace's pair).
extern int64_t g_recordsPerAction;
// The program start against the same pages without library calls, in wall and in CPU time; -1
// where not measured. Both have the same target.
struct GuiRatios {
    double wall = -1, cpu = -1;
};
inline constexpr double kStartTarget = 1.10;
// Runs norvane_gui_bench (when built) and passes its lines through; its ratios.
GuiRatios RunGuiBench(int runs);

// ---- 3. Registry scaling (bench_scaling.cpp) ---------------------------------------------------

constexpr int kValuesPerKey = 100;
inline constexpr int kScaleSizes[] = {1000, 10000, 100000};
inline constexpr const char* kScaleReads[] = {"RegOpenKeyExW+RegQueryValueExW+RegCloseKey", "GetSuspendTimeout",
                                              "GetBacklightValues"};
extern std::map<int, std::string> g_scaleUnits;
// A default unit with `values` more values under HKEY_LOCAL_MACHINE, 100 to a key, filled
// without the trace.
std::string MakeScaleUnit(int values);
// Values and keys in a unit's store, counted straight from its file.
std::pair<long long, long long> CountRegistry(const std::string& dir);
void BM_Scale_RegRead(benchmark::State& state, int size);
void BM_Scale_Export(benchmark::State& state, int size, const char* name);
std::string ScaleName(const char* read, int size, int round);

// ---- 6. Side by side with Wine (bench_wine.cpp) ------------------------------------------------

struct PeerOp {
    const char* key;   // the peer's name for it
    const char* what;  // the table's
    double target;     // of the wall-time ratio; 0: printed only
    double cpu_target = 0;  // of the CPU-time ratio; 0: none
};
std::span<const PeerOp> PeerOps();
// Medians over the rounds, in ns per operation: wall and CPU time of each side.
struct PeerRow {
    double oursWall = 0, oursCpu = 0, wineWall = 0, wineCpu = 0;
};
// Both sides' figures for each operation, their rounds interleaved; empty with a note on why
// when there is no Wine peer (the note may also be set beside figures).
std::map<std::string, PeerRow> PeerTable(int rounds, int iterations, std::string& note);

}  // namespace nvbench
