// The performance baseline, printed by one run:
//   1. the cost of each of the 55 exports on a fresh default unit (the library loaded once, the
//      export called in a loop);
//   2. the ratios against their references (whole action against a bare dlopen, a registry
//      write with its flush against one durable SQLite commit), both sides alternating every
//      iteration, and the technician's program start against the same pages without the library
//      (norvane_gui_bench, run as a child when it was built);
//   3. how the cost of a registry read grows with the number of values on the unit;
//   4. the per-value cost of the registry's operations and of the console's .reg export and
//      import on one key of 1,000 to 100,000 values, and on 1,000 to 50,000 sibling keys
//      (wide_keys.cpp);
//   5. how opening and closing a device grows with the number of handles the process holds.
//
//   6. the same operations side by side with Wine (a MinGW-w64 program run under wine), when
//      both are installed.
//
//   norvane_bench [--rounds N] [--gui-runs N] [--no-gui] [--no-scaling] [--no-wide] [--wide-only]
//                 [--no-handles] [--no-wine] [--wine-iterations N] [benchmark flags]
//
// --no-wide leaves out the tables of 4., --wide-only prints only them (at most 3 rounds).
//
// --rounds: repetitions of each ratio pair and rounds of the scaling reads (5); --gui-runs: runs
// of each program for the start ratio (20).
//
// The unit's trace is on, as it is by default; NORVANE_TRACE=0 measures without it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "emulator.h"
#include "handles_bench.h"
#include "norvane.h"
#include "norvane/host.h"
#include "norvane_exports.h"
#include "wide_keys.h"

extern char** environ;

namespace {

std::string g_unit;  // the fresh default unit the exports run on
std::string g_bin;   // the folder of the built programs and modules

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
    void* Proc(const char* name) {
        std::u16string w(name, name + std::strlen(name));
        return reinterpret_cast<void*>(GetProcAddressW(lib, w.c_str()));
    }
};
Session g_session;

// ---- 1. Every export --------------------------------------------------------------------------

template <class F>
F* As(void* f) {
    return reinterpret_cast<F*>(f);
}

// What the calls write into, sized for each export's longest answer.
DWORD g_d1, g_d2;
BYTE g_bytes[1024];
WCHAR g_text[1024];
SYSTEM_INFO_EX g_record;       // read once before SetSystemInfoEx is measured, written back as is
const BYTE kBacklight[2] = {80, 60};
const DWORD kBatterySeconds = 180, kAcSeconds = 600;

struct ExportCase {
    const char* name;
    const char* args;  // the arguments, as the table shows them
    BOOL (*call)(void* fn);
};

// Each export with the arguments it is measured with. The waits the exports make are left out:
// the LED is measured switched on (state 1); a blink (state 2) sends the same request twice and
// sleeps 800 ms after each. The three restarts record a restart on this host and return, so
// they are measured like the rest. GetSystemInfo is measured for each of its 11 kinds.
const ExportCase kExports[] = {
    {"WLanTurnon", "1", [](void* f) { return As<BOOL(DWORD)>(f)(1); }},
    {"BTTurnon", "1", [](void* f) { return As<BOOL(DWORD)>(f)(1); }},
    {"ScannerTurnon", "1", [](void* f) { return As<BOOL(DWORD)>(f)(1); }},
    {"VibratorTurnon", "0", [](void* f) { return As<BOOL(DWORD)>(f)(0); }},
    {"VibratorOn_wDelay", "1", [](void* f) { return As<BOOL(DWORD)>(f)(1); }},
    {"EnablePowerButton", "1", [](void* f) { return As<BOOL(DWORD)>(f)(1); }},
    {"TouchPannelControl", "1", [](void* f) { return As<BOOL(DWORD)>(f)(1); }},
    {"SetIPMMode", "2", [](void* f) { return As<BOOL(DWORD)>(f)(2); }},
    {"GetIPMMode", "&mode", [](void* f) { return As<BOOL(DWORD*)>(f)(&g_d1); }},
    {"ScanLEDTurnOn", "0, 1", [](void* f) { return As<BOOL(DWORD, DWORD)>(f)(0, 1); }},
    {"SetBacklightValues", "{80, 60}", [](void* f) { return As<BOOL(const BYTE*)>(f)(kBacklight); }},
    {"GetBacklightValues", "values[2]", [](void* f) { return As<BOOL(BYTE*)>(f)(g_bytes); }},
    {"BacklightTurnOn", "1", [](void* f) { return As<BOOL(DWORD)>(f)(1); }},
    {"UseBackLightAlways", "0", [](void* f) { return As<BOOL(DWORD)>(f)(0); }},
    {"SetSuspendTimeout", "&180, &600",
     [](void* f) { return As<BOOL(const DWORD*, const DWORD*)>(f)(&kBatterySeconds, &kAcSeconds); }},
    {"GetSuspendTimeout", "&battery, &ac", [](void* f) { return As<BOOL(DWORD*, DWORD*)>(f)(&g_d1, &g_d2); }},
    {"WarmBoot", "", [](void* f) { return As<BOOL()>(f)(); }},
    {"RebootSystem", "", [](void* f) { return As<BOOL()>(f)(); }},
    {"AutoDownloadMode", "", [](void* f) { return As<BOOL()>(f)(); }},
    {"HideTaskBar", "0", [](void* f) { return As<BOOL(DWORD)>(f)(0); }},
    {"DisplayRotate", "0", [](void* f) { return As<BOOL(DWORD)>(f)(0); }},
    {"GetSystemInfoEx", "&record", [](void* f) { return As<BOOL(SYSTEM_INFO_EX*)>(f)(&g_record); }},
    {"SetSystemInfoEx", "&record", [](void* f) { return As<BOOL(const SYSTEM_INFO_EX*)>(f)(&g_record); }},
    {"GetDeviceId", "id[16]", [](void* f) { return As<BOOL(BYTE*)>(f)(g_bytes); }},
    {"GetUUID", "uuid[16]", [](void* f) { return As<BOOL(BYTE*)>(f)(g_bytes); }},
    {"GetKeyboardType", "&value", [](void* f) { return As<BOOL(DWORD*)>(f)(&g_d1); }},
    {"GetHardwareRevision", "&value", [](void* f) { return As<BOOL(DWORD*)>(f)(&g_d1); }},
    {"GetScannerType", "&value", [](void* f) { return As<BOOL(DWORD*)>(f)(&g_d1); }},
    {"GetBTData", "&record", [](void* f) { return As<BOOL(BYTE*)>(f)(g_bytes); }},
    {"GetBootLoaderVerMajor", "&value", [](void* f) { return As<BOOL(DWORD*)>(f)(&g_d1); }},
    {"GetBootLoaderVerMinor", "&value", [](void* f) { return As<BOOL(DWORD*)>(f)(&g_d1); }},
    {"GetBootLoaderVerSuffix", "buf, 512", [](void* f) { return As<BOOL(void*, DWORD)>(f)(g_bytes, 512); }},
    {"GetBootLoaderVerDate", "buf, 512", [](void* f) { return As<BOOL(void*, DWORD)>(f)(g_bytes, 512); }},
    {"GetBootLoaderVerTime", "buf, 512", [](void* f) { return As<BOOL(void*, DWORD)>(f)(g_bytes, 512); }},
    {"GetCPLDVer", "&version", [](void* f) { return As<BOOL(BYTE*)>(f)(g_bytes); }},
    {"GetMFGDate", "buf, 512", [](void* f) { return As<BOOL(void*, DWORD)>(f)(g_bytes, 512); }},
    {"GetMFGModelNum", "&value", [](void* f) { return As<BOOL(DWORD*)>(f)(&g_d1); }},
    {"GetMFGSerialNum", "buf, 512", [](void* f) { return As<BOOL(void*, DWORD)>(f)(g_bytes, 512); }},
    {"GetMFGPartNum", "buf, 512", [](void* f) { return As<BOOL(void*, DWORD)>(f)(g_bytes, 512); }},
    {"GetConfigNum", "buf, 512", [](void* f) { return As<BOOL(void*, DWORD)>(f)(g_bytes, 512); }},
    {"GetHardwareState", "&value", [](void* f) { return As<BOOL(DWORD*)>(f)(&g_d1); }},
    {"GetKernelVerMajor", "&value", [](void* f) { return As<BOOL(DWORD*)>(f)(&g_d1); }},
    {"GetKernelVerMinor", "&value", [](void* f) { return As<BOOL(DWORD*)>(f)(&g_d1); }},
    {"GetKernelVerSuffix", "buf, 512", [](void* f) { return As<BOOL(void*, DWORD)>(f)(g_bytes, 512); }},
    {"GetKernelVerDate", "buf, 512", [](void* f) { return As<BOOL(void*, DWORD)>(f)(g_bytes, 512); }},
    {"GetKernelVerTime", "buf, 512", [](void* f) { return As<BOOL(void*, DWORD)>(f)(g_bytes, 512); }},
    {"GetSbootVerMajor", "&value", [](void* f) { return As<BOOL(DWORD*)>(f)(&g_d1); }},
    {"GetSbootVerMinor", "&value", [](void* f) { return As<BOOL(DWORD*)>(f)(&g_d1); }},
    {"GetSbootVerSuffix", "buf, 512", [](void* f) { return As<BOOL(void*, DWORD)>(f)(g_bytes, 512); }},
    {"GetSbootVerDate", "buf, 512", [](void* f) { return As<BOOL(void*, DWORD)>(f)(g_bytes, 512); }},
    {"GetSbootVerTime", "buf, 512", [](void* f) { return As<BOOL(void*, DWORD)>(f)(g_bytes, 512); }},
    {"QueryRadioType", "2, &type", [](void* f) { return As<BOOL(DWORD, DWORD*)>(f)(2, &g_d1); }},
    {"GetModelName", "name[10]", [](void* f) { return As<BOOL(WCHAR*)>(f)(g_text); }},
    {"GetNorvaneVer", "version[24]", [](void* f) { return As<BOOL(WCHAR*)>(f)(g_text); }},
    {"GetSystemInfo", "0, text", [](void* f) { return As<BOOL(DWORD, WCHAR*)>(f)(0, g_text); }},
    {"GetSystemInfo", "1, text", [](void* f) { return As<BOOL(DWORD, WCHAR*)>(f)(1, g_text); }},
    {"GetSystemInfo", "2, text", [](void* f) { return As<BOOL(DWORD, WCHAR*)>(f)(2, g_text); }},
    {"GetSystemInfo", "3, text", [](void* f) { return As<BOOL(DWORD, WCHAR*)>(f)(3, g_text); }},
    {"GetSystemInfo", "4, text", [](void* f) { return As<BOOL(DWORD, WCHAR*)>(f)(4, g_text); }},
    {"GetSystemInfo", "5, text", [](void* f) { return As<BOOL(DWORD, WCHAR*)>(f)(5, g_text); }},
    {"GetSystemInfo", "6, text", [](void* f) { return As<BOOL(DWORD, WCHAR*)>(f)(6, g_text); }},
    {"GetSystemInfo", "7, text", [](void* f) { return As<BOOL(DWORD, WCHAR*)>(f)(7, g_text); }},
    {"GetSystemInfo", "8, text", [](void* f) { return As<BOOL(DWORD, WCHAR*)>(f)(8, g_text); }},
    {"GetSystemInfo", "9, text", [](void* f) { return As<BOOL(DWORD, WCHAR*)>(f)(9, g_text); }},
    {"GetSystemInfo", "10, text", [](void* f) { return As<BOOL(DWORD, WCHAR*)>(f)(10, g_text); }},
};

struct ExportResult {
    BOOL first = 0;       // result of the first call
    size_t leftOpen = 0;  // platform objects besides the library's module open after the loop
};
std::map<std::string, ExportResult> g_exportResults;

std::string ExportLabel(const ExportCase& c) { return std::string(c.name) + "(" + c.args + ")"; }

size_t ObjectsBesidesModules() {
    size_t n = 0;
    for (auto& o : nv::open_objects()) n += o.kind != "module";
    return n;
}

void BM_Export(benchmark::State& state, const ExportCase* c) {
    g_session.Use(g_unit);
    void* fn = g_session.Proc(c->name);
    if (!fn) {
        state.SkipWithError("export not found");
        return;
    }
    if (std::strcmp(c->name, "SetSystemInfoEx") == 0)
        As<BOOL(SYSTEM_INFO_EX*)>(g_session.Proc("GetSystemInfoEx"))(&g_record);
    ExportResult r;
    r.first = c->call(fn);
    for (auto _ : state) benchmark::DoNotOptimize(c->call(fn));
    r.leftOpen = ObjectsBesidesModules();
    g_exportResults[ExportLabel(*c)] = r;
}

// The table must name every export of the export table (exports.map), and nothing else.
bool TableCoversExports() {
#define NV_TABLE_NAME(family, name, result, params) #name,
    const std::set<std::string> listed = {NORVANE_EXPORT_TABLE(NV_TABLE_NAME)};
#undef NV_TABLE_NAME
    std::set<std::string> measured;
    for (auto& c : kExports) measured.insert(c.name);
    bool ok = listed == measured;
    for (auto& n : listed)
        if (!measured.count(n)) std::fprintf(stderr, "norvane_bench: export %s is not measured\n", n.c_str());
    for (auto& n : measured)
        if (!listed.count(n)) std::fprintf(stderr, "norvane_bench: %s is not an export\n", n.c_str());
    std::printf("exports measured: %zu of the %zu in the export list\n", measured.size(), listed.size());
    return ok;
}

// ---- 2. Ratios against their references ------------------------------------------------------
// Each pair runs as one benchmark whose iterations do ours, then the reference: both sides meet
// the same load of the machine, iteration by iteration. The benchmark's time is ours (timed by
// hand); the counter "reference_ns" is the reference's time per iteration.

using GetIPMModeFn = BOOL (*)(DWORD*);
bool TraceWanted();

int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Ours: one action as the technician's program does it (load through the platform loader, look
// up, call, free). The reference: the same with the host's bare dynamic loader on the same
// file. The library is not held loaded in between, as in the program.
void BM_Pair_Action(benchmark::State& state) {
    g_session.Use(g_unit);
    g_session.Release();
    std::string path = g_bin + "/norvane.dll";
    int64_t reference = 0;
    for (auto _ : state) {
        int64_t t0 = NowNs();
        HMODULE m = LoadLibraryW(u"norvane.dll");
        auto f = reinterpret_cast<GetIPMModeFn>(reinterpret_cast<void*>(GetProcAddressW(m, u"GetIPMMode")));
        DWORD mode = 0;
        benchmark::DoNotOptimize(f(&mode));
        FreeLibrary(m);
        int64_t t1 = NowNs();
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto g = reinterpret_cast<GetIPMModeFn>(dlsym(h, "GetIPMMode"));
        benchmark::DoNotOptimize(g(&mode));
        dlclose(h);
        int64_t t2 = NowNs();
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1e9);
        reference += t2 - t1;
    }
    state.counters["reference_ns"] = benchmark::Counter(static_cast<double>(reference), benchmark::Counter::kAvgIterations);
}

// Ours: a registry write followed by a flush of its root. The reference: one durable SQLite
// commit of the same bytes (write-ahead log, synchronous=FULL), on the same file system.
void BM_Pair_Registry(benchmark::State& state) {
    g_session.Use(g_unit);
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Bench\\Values", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    std::string path = g_unit + "/reference.db";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     " CREATE TABLE IF NOT EXISTS v(name TEXT PRIMARY KEY, type INTEGER, data BLOB)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO v VALUES('value', 4, ?)", -1, &s, nullptr);
    static DWORD v = 0;
    int64_t reference = 0;
    for (auto _ : state) {
        ++v;
        int64_t t0 = NowNs();
        RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        RegFlushKey(HKEY_CURRENT_USER);
        int64_t t1 = NowNs();
        sqlite3_bind_blob(s, 1, &v, 4, SQLITE_TRANSIENT);
        sqlite3_step(s);
        sqlite3_reset(s);
        int64_t t2 = NowNs();
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1e9);
        reference += t2 - t1;
    }
    state.counters["reference_ns"] = benchmark::Counter(static_cast<double>(reference), benchmark::Counter::kAvgIterations);
    sqlite3_finalize(s);
    sqlite3_close(db);
    RegCloseKey(key);
}

// The trace's cost: the same whole action with the trace on and with it off, iteration by
// iteration; the difference divided by the records one action writes is the cost of a record.
int64_t g_recordsPerAction = 0;
void BM_Pair_TraceCost(benchmark::State& state) {
    g_session.Use(g_unit);
    g_session.Release();
    auto action = [] {
        HMODULE m = LoadLibraryW(u"norvane.dll");
        auto f = reinterpret_cast<GetIPMModeFn>(reinterpret_cast<void*>(GetProcAddressW(m, u"GetIPMMode")));
        DWORD mode = 0;
        benchmark::DoNotOptimize(f(&mode));
        FreeLibrary(m);
    };
    nv::trace_enable(true);
    int64_t mark = nv::trace_mark();
    action();
    g_recordsPerAction = static_cast<int64_t>(nv::trace_since(mark).size());
    int64_t reference = 0;
    for (auto _ : state) {
        nv::trace_enable(true);
        int64_t t0 = NowNs();
        action();
        int64_t t1 = NowNs();
        nv::trace_enable(false);
        action();
        int64_t t2 = NowNs();
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1e9);
        reference += t2 - t1;
    }
    nv::trace_enable(TraceWanted());
    state.counters["reference_ns"] = benchmark::Counter(static_cast<double>(reference), benchmark::Counter::kAvgIterations);
}

struct RatioPair {
    const char* what;
    const char* name;
    void (*fn)(benchmark::State&);
    double target;
};

const RatioPair kRatios[] = {
    {"whole action (load, look up GetIPMMode, call, free) vs bare dlopen", "pair/action", BM_Pair_Action, 1.15},
    {"registry write + RegFlushKey vs one durable SQLite commit", "pair/registry-write-flush", BM_Pair_Registry, 1.2},
    {"whole action, trace on vs trace off", "pair/trace-cost", BM_Pair_TraceCost, 0},
};

// ---- 3. Registry scaling ---------------------------------------------------------------------

constexpr int kValuesPerKey = 100;
const int kScaleSizes[] = {1000, 10000, 100000};
std::map<int, std::string> g_scaleUnits;

std::u16string U16(const std::string& s) { return nv::utf16(s); }

std::string ScaleKeyPath(int key) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Software\\BenchScale\\K%05d", key);
    return buf;
}

// The trace as the environment asks for it: on unless NORVANE_TRACE=0.
bool TraceWanted() {
    const char* v = std::getenv("NORVANE_TRACE");
    return !(v && std::string(v) == "0");
}

// A default unit with `values` more values under HKEY_LOCAL_MACHINE, 100 to a key, filled
// without the trace.
std::string MakeScaleUnit(int values) {
    std::string dir = g_unit + "-" + std::to_string(values);
    ::setenv("NORVANE_TERMINAL", dir.c_str(), 1);
    nv::platform_reset();
    g_session = Session{};
    nv::terminal_init(dir, "default", true);
    nv::trace_enable(false);
    for (int k = 0; k < values / kValuesPerKey; ++k) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, U16(ScaleKeyPath(k)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) != ERROR_SUCCESS) {
            std::fprintf(stderr, "norvane_bench: cannot fill the unit in %s\n", dir.c_str());
            std::exit(1);
        }
        for (int v = 0; v < kValuesPerKey; ++v) {
            char name[16];
            std::snprintf(name, sizeof name, "V%03d", v);
            DWORD data = static_cast<DWORD>(k * kValuesPerKey + v);
            RegSetValueExW(key, U16(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4);
        }
        RegCloseKey(key);
    }
    RegFlushKey(HKEY_LOCAL_MACHINE);
    nv::trace_enable(TraceWanted());
    nv::platform_reset();
    return dir;
}

// Values and keys in a unit's store, counted straight from its file.
std::pair<long long, long long> CountRegistry(const std::string& dir) {
    sqlite3* db = nullptr;
    long long values = -1, keys = -1;
    if (sqlite3_open_v2((dir + "/terminal.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT (SELECT COUNT(*) FROM reg_values), (SELECT COUNT(*) FROM reg_keys)", -1,
                               &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW) {
            values = sqlite3_column_int64(s, 0);
            keys = sqlite3_column_int64(s, 1);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return {values, keys};
}

// Open a key in the middle of the filled ones, read one value, close.
void BM_Scale_RegRead(benchmark::State& state, int size) {
    g_session.Use(g_scaleUnits[size]);
    std::u16string path = U16(ScaleKeyPath(size / kValuesPerKey / 2));
    for (auto _ : state) {
        HKEY key = nullptr;
        DWORD data = 0, bytes = 4;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS ||
            RegQueryValueExW(key, u"V050", nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &bytes) !=
                ERROR_SUCCESS) {
            state.SkipWithError("the value cannot be read");
            break;
        }
        RegCloseKey(key);
        benchmark::DoNotOptimize(data);
    }
}

void BM_Scale_Export(benchmark::State& state, int size, const char* name) {
    g_session.Use(g_scaleUnits[size]);
    void* fn = g_session.Proc(name);
    DWORD a = 0, b = 0;
    BYTE values[2] = {};
    for (auto _ : state) {
        BOOL ok = std::strcmp(name, "GetSuspendTimeout") == 0 ? As<BOOL(DWORD*, DWORD*)>(fn)(&a, &b)
                                                               : As<BOOL(BYTE*)>(fn)(values);
        if (!ok) {
            state.SkipWithError("the export failed");
            break;
        }
    }
}

const char* const kScaleReads[] = {"RegOpenKeyExW+RegQueryValueExW+RegCloseKey", "GetSuspendTimeout",
                                   "GetBacklightValues"};

std::string ScaleName(const char* read, int size, int round) {
    return std::string("scale/") + read + "/" + std::to_string(size) + "/round:" + std::to_string(round);
}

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

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs norvane_gui_bench (when built) and passes its lines through; its ratio, or -1.
double RunGuiBench(int runs) {
    std::string exe = g_bin + "/norvane_gui_bench";
    if (::access(exe.c_str(), X_OK) != 0) {
        std::printf("  program start: norvane_gui_bench not built, not measured\n");
        return -1;
    }
    std::string n = std::to_string(runs);
    char* argv[] = {exe.data(), n.data(), nullptr};
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_adddup2(&io, out[1], 1);
    posix_spawn_file_actions_addclose(&io, out[0]);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &io, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&io);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    std::string text;
    char buf[512];
    for (ssize_t k; (k = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(k));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        std::printf("    %s\n", text.substr(start, end - start).c_str());
    auto at = text.find("ratio ");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) return -1;
    return std::atof(text.c_str() + at + 6);
}

// ---- 4. Side by side with Wine ---------------------------------------------------------------
// The same operations on the unit and, in a Windows program (wine_peer.exe, MinGW-w64), under
// Wine, each timed in rounds of many iterations; the median round of each side. The Wine prefix
// is made once in the build folder (about half a minute) and kept for later runs.

struct PeerOp {
    const char* key;   // the peer's name for it
    const char* what;  // the table's
    double target;     // 0: printed only
};
const PeerOp kPeerOps[] = {
    {"load_cycle", "load cycle (LoadLibraryW, GetProcAddress, FreeLibrary)", 0},
    {"reg_query", "RegQueryValueExW (a DWORD, key open)", 0},
    {"create_close_key", "RegCreateKeyExW of an existing key + RegCloseKey", 0},
    {"reg_set", "RegSetValueExW (a DWORD)", 0},
    {"event_signal", "CreateEventW + SetEvent + CloseHandle (a neutral name)", 0},
    {"service_signal", "  the same on \"BackLightChangeEvent\" (Wine: the neutral name)", 1.2},
    {"write_flush", "RegSetValueExW + RegFlushKey", 0},
};

template <class F>
double PeerMedian(int rounds, int iterations, F&& op) {
    std::vector<double> per;
    op();
    for (int r = 0; r < rounds; ++r) {
        int64_t t0 = NowNs();
        for (int i = 0; i < iterations; ++i) op();
        per.push_back(static_cast<double>(NowNs() - t0) / iterations);
    }
    return Median(per);
}

std::map<std::string, double> OursPeer(int rounds, int iterations) {
    std::map<std::string, double> out;
    g_session.Use(g_unit);
    g_session.Release();
    const char16_t* path = u"Software\\NorvaneBenchPeer";
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    DWORD v = 1;
    RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    bool failed = false;
    out["load_cycle"] = PeerMedian(rounds, std::max(1, iterations / 20), [&] {
        HMODULE m = LoadLibraryW(u"norvane.dll");
        if (!m || !GetProcAddressW(m, u"GetIPMMode")) failed = true;
        FreeLibrary(m);
    });
    if (failed) std::printf("  (the load cycle on the unit failed: error %u)\n", static_cast<unsigned>(GetLastError()));
    out["reg_query"] = PeerMedian(rounds, iterations, [&] {
        DWORD o = 0, size = 4, type = 0;
        RegQueryValueExW(key, u"Value", nullptr, &type, reinterpret_cast<BYTE*>(&o), &size);
    });
    out["create_close_key"] = PeerMedian(rounds, iterations, [&] {
        HKEY k = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        RegCloseKey(k);
    });
    out["reg_set"] = PeerMedian(rounds, iterations, [&] {
        ++v;
        RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    });
    auto signal = [](const char16_t* name) {
        return [name] {
            HANDLE e = CreateEventW(nullptr, FALSE, FALSE, name);
            SetEvent(e);
            CloseHandle(e);
        };
    };
    out["event_signal"] = PeerMedian(rounds, iterations, signal(u"NorvaneBenchPeerEvent"));
    out["service_signal"] = PeerMedian(rounds, iterations, signal(u"BackLightChangeEvent"));
    out["write_flush"] = PeerMedian(rounds, std::max(1, iterations / 4), [&] {
        ++v;
        RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        RegFlushKey(HKEY_CURRENT_USER);
    });
    RegCloseKey(key);
    RegDeleteKeyW(HKEY_CURRENT_USER, path);
    return out;
}

// Runs a shell command line and returns its output and exit status.
[[maybe_unused]] std::pair<std::string, int> Capture(const std::string& line) {
    std::string text;
    FILE* p = ::popen(line.c_str(), "r");
    if (!p) return {"", -1};
    char buf[512];
    for (size_t k; (k = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, k);
    int status = ::pclose(p);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The peer's figures, or a note on why there are none.
std::map<std::string, double> WinePeer(int rounds, int iterations, std::string& note) {
    std::map<std::string, double> out;
#ifndef NORVANE_WINE_PEER_DIR
    note = "the MinGW-w64 compiler was not found when this benchmark was built: no Wine peer";
    return out;
#else
    std::string dir = NORVANE_WINE_PEER_DIR;
    auto [wine, found] = Capture("command -v wine64 || command -v wine");
    if (found != 0 || wine.empty()) {
        note = "wine is not installed (scripts/setup installs it): the Wine peer is left out";
        return out;
    }
    wine.erase(wine.find_last_not_of("\n") + 1);
    std::string prefix = std::filesystem::path(dir).parent_path().parent_path().string() + "/wine-bench-prefix";
    std::string env = "WINEPREFIX='" + prefix + "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
    if (!std::filesystem::exists(prefix + "/system.reg")) {
        std::printf("  (making the Wine prefix %s once: about half a minute)\n", prefix.c_str());
        std::fflush(stdout);
        auto [t, rc] = Capture(env + "timeout 300 '" + wine + "' wineboot --init >/dev/null 2>&1; " + env +
                               "timeout 60 wineserver -w");
        if (rc != 0 && !std::filesystem::exists(prefix + "/system.reg")) {
            note = "wineboot could not make a prefix: the Wine peer is left out";
            return out;
        }
    }
    auto [text, rc] = Capture("cd '" + dir + "' && " + env + "timeout 600 '" + wine + "' ./wine_peer.exe " +
                              std::to_string(rounds) + " " + std::to_string(iterations) + " 2>&1");
    if (rc != 0) {
        note = "the Wine peer failed (exit " + std::to_string(rc) + "): " + text;
        return out;
    }
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string row = text.substr(start, end - start);
        auto sp = row.find(' ');
        if (sp != std::string::npos) out[row.substr(0, sp)] = std::atof(row.c_str() + sp + 1);
    }
    if (out.count("event_signal")) out["service_signal"] = out["event_signal"];
    Capture(env + "timeout 30 wineserver -k >/dev/null 2>&1");
    return out;
#endif
}

std::string TakeOption(std::vector<char*>& args, const char* name, const char* fallback) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (std::strcmp(args[i], name) != 0) continue;
        std::string v = i + 1 < args.size() ? args[i + 1] : fallback;
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(std::min(i + 2, args.size())));
        return v;
    }
    return fallback;
}

bool TakeFlag(std::vector<char*>& args, const char* name) {
    for (size_t i = 1; i < args.size(); ++i)
        if (std::strcmp(args[i], name) == 0) {
            args.erase(args.begin() + static_cast<long>(i));
            return true;
        }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    int rounds = std::max(1, std::atoi(TakeOption(args, "--rounds", "5").c_str()));
    int guiRuns = std::max(1, std::atoi(TakeOption(args, "--gui-runs", "20").c_str()));
    bool gui = !TakeFlag(args, "--no-gui");
    bool scaling = !TakeFlag(args, "--no-scaling");
    bool peer = !TakeFlag(args, "--no-wine");
    int peerIterations = std::max(20, std::atoi(TakeOption(args, "--wine-iterations", "1000").c_str()));
    bool wide = !TakeFlag(args, "--no-wide");
    bool wideOnly = TakeFlag(args, "--wide-only");
    // Under an emulator (the ARM build run by qemu-user) every time is the emulator's: the
    // tables are printed as they are, but no target is judged by them, so a missed one does not
    // fail the run.
    const bool judged = !nvtest::Emulated();
    if (!judged)
        std::printf("Emulated run (%s): the times are the emulator's, not the CPU's; no target is judged.\n",
                    nvtest::EmulatorCommand().front().c_str());
    if (wideOnly) {
        char base[] = "/tmp/norvane-bench-XXXXXX";
        std::string dir = mkdtemp(base);
        g_bin = std::filesystem::canonical("/proc/self/exe").parent_path().string();
        bool ok = RunWideKeyTables(dir, g_bin, std::min(rounds, 3));
        std::filesystem::remove_all(dir);
        return ok || !judged ? 0 : 3;
    }
    bool handleScaling = !TakeFlag(args, "--no-handles");

    char tmpl[] = "/tmp/norvane-bench-XXXXXX";
    g_unit = mkdtemp(tmpl);
    g_bin = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    if (!TableCoversExports()) return 1;

    std::vector<std::pair<int, std::pair<long long, long long>>> scaleCounts;
    if (scaling) {
        for (int size : kScaleSizes) {
            g_scaleUnits[size] = MakeScaleUnit(size);
            scaleCounts.push_back({size, CountRegistry(g_scaleUnits[size])});
        }
    }
    ::setenv("NORVANE_TERMINAL", g_unit.c_str(), 1);
    nv::platform_reset();
    nv::terminal_init(g_unit, "default", true);

    // 1. every export, in the order of the table
    for (auto& c : kExports)
        benchmark::RegisterBenchmark(("export/" + ExportLabel(c)).c_str(), BM_Export, &c)->MinTime(0.2)->UseRealTime();
    // 2. the ratio pairs, ours and the reference alternating iteration by iteration
    for (auto& p : kRatios)
        benchmark::RegisterBenchmark(p.name, p.fn)->UseManualTime()->MinTime(0.3)->Repetitions(rounds);
    // 3. the reads on the three filled units, the sizes alternating round by round
    if (scaling)
        for (int r = 0; r < rounds; ++r)
            for (int size : kScaleSizes) {
                benchmark::RegisterBenchmark(ScaleName(kScaleReads[0], size, r).c_str(), BM_Scale_RegRead, size)
                    ->MinTime(0.2)->UseRealTime();
                for (int i = 1; i < 3; ++i)
                    benchmark::RegisterBenchmark(ScaleName(kScaleReads[i], size, r).c_str(), BM_Scale_Export, size,
                                                 kScaleReads[i])
                        ->MinTime(0.2)->UseRealTime();
            }

    int bargc = static_cast<int>(args.size());
    benchmark::Initialize(&bargc, args.data());
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_session = Session{};
    nv::platform_reset();

    bool all = true;
    // 1.
    std::printf("\nCost of each export on a fresh default unit (library loaded once, trace %s):\n",
                TraceWanted() ? "on" : "off");
    std::printf("  %-40s %6s %14s %14s %10s\n", "export(arguments)", "result", "ns/call", "CPU ns/call", "left open");
    size_t leftOpen = 0;
    for (auto& c : kExports) {
        std::string label = ExportLabel(c);
        auto t = reporter.times.find("export/" + label);
        auto r = g_exportResults.find(label);
        if (t == reporter.times.end() || r == g_exportResults.end()) continue;
        leftOpen += r->second.leftOpen;
        std::printf("  %-40s %6d %14.0f %14.0f %10zu\n", label.c_str(), r->second.first, t->second.real,
                    t->second.cpu, r->second.leftOpen);
    }
    if (leftOpen) std::printf("  platform objects left open by the exports: %zu\n", leftOpen);

    // 2.
    std::printf("\nRatios (ours / reference, alternating every iteration; median of %d repetitions in this run):\n",
                rounds);
    for (auto& p : kRatios) {
        std::vector<double> ratios, ours, refs;
        for (auto& [a, b] : reporter.pairs[p.name]) {
            if (b <= 0) continue;
            ratios.push_back(a / b);
            ours.push_back(a);
            refs.push_back(b);
        }
        if (ratios.empty()) continue;
        double ratio = Median(ratios);
        if (p.target <= 0) {
            double perRecord = g_recordsPerAction > 0 ? (Median(ours) - Median(refs)) / static_cast<double>(g_recordsPerAction) : 0;
            std::printf("  %-68s %6.2fx  (no target)        [%.0f ns vs %.0f ns]\n", p.what, ratio, Median(ours),
                        Median(refs));
            std::printf("    the trace's cost: %.0f ns per traced operation (%lld records per action)\n", perRecord,
                        static_cast<long long>(g_recordsPerAction));
            continue;
        }
        bool ok = ratio <= p.target;
        all &= ok;
        std::printf("  %-68s %6.2fx  (target <= %.2fx) %s   [%.0f ns vs %.0f ns]\n", p.what, ratio, p.target,
                    ok ? "met" : "MISSED", Median(ours), Median(refs));
    }
    if (gui) {
        double ratio = RunGuiBench(guiRuns);
        if (ratio > 0) {
            bool ok = ratio <= 1.15;
            all &= ok;
            std::printf("  %-68s %6.2fx  (target <= 1.15x) %s\n", "program start vs the same pages without library calls",
                        ratio, ok ? "met" : "MISSED");
        }
    }

    // 3.
    if (scaling) {
        std::printf("\nRegistry reads against the number of values on the unit (median of %d rounds, ns/call):\n",
                    rounds);
        std::printf("  %-44s", "read");
        for (auto& [size, counts] : scaleCounts)
            std::printf(" %14s", (std::to_string(counts.first) + " values").c_str());
        std::printf(" %10s\n", "100k/1k");
        for (const char* read : kScaleReads) {
            std::vector<double> medians;
            for (int size : kScaleSizes) {
                std::vector<double> v;
                for (int r = 0; r < rounds; ++r) {
                    auto t = reporter.times.find(ScaleName(read, size, r));
                    if (t != reporter.times.end()) v.push_back(t->second.real);
                }
                if (!v.empty()) medians.push_back(Median(v));
            }
            if (medians.size() != std::size(kScaleSizes)) continue;  // left out by a filter
            std::printf("  %-44s", read);
            for (double m : medians) std::printf(" %14.0f", m);
            double ratio = medians.front() > 0 ? medians.back() / medians.front() : 0;
            bool ok = ratio > 0 && ratio <= 1.5;
            all &= ok;
            std::printf(" %9.2fx  (target <= 1.5x) %s\n", ratio, ok ? "met" : "MISSED");
        }
        std::printf("  (keys on the units:");
        for (auto& [size, counts] : scaleCounts) std::printf(" %lld", counts.second);
        std::printf("; %d values to a filled key)\n", kValuesPerKey);
    }

    // 4.
    if (wide) all &= RunWideKeyTables(g_unit, g_bin, std::min(rounds, 3));

    // 5.
    if (handleScaling) {
        // The wide tables leave the process on units of their own, now removed: the device is
        // opened on the bench's own unit again.
        ::setenv("NORVANE_TERMINAL", g_unit.c_str(), 1);
        nv::platform_reset();
        all &= PrintHandleScaling(rounds);
    }

    // 6.
    if (peer) {
        std::printf("\nSide by side with Wine (median of %d rounds of %d operations each side, ns per operation):\n",
                    rounds, peerIterations);
        std::string note;
        auto wine = WinePeer(rounds, peerIterations, note);
        if (wine.empty()) {
            std::printf("  skipped: %s\n", note.c_str());
        } else {
            auto ours = OursPeer(rounds, peerIterations);
            g_session = Session{};
            std::printf("  %-66s %12s %12s %8s\n", "operation", "Norvane", "Wine", "ratio");
            for (auto& op : kPeerOps) {
                double a = ours[op.key], b = wine[op.key];
                if (b <= 0) continue;
                std::printf("  %-66s %12.0f %12.0f %7.2fx", op.what, a, b, a / b);
                if (op.target > 0) {
                    bool ok = a / b <= op.target;
                    all &= ok;
                    std::printf("  (target <= %.1fx) %s", op.target, ok ? "met" : "MISSED");
                }
                std::printf("\n");
            }
        }
    }

    nv::platform_reset();
    std::filesystem::remove_all(g_unit);
    for (auto& [size, dir] : g_scaleUnits) std::filesystem::remove_all(dir);
    benchmark::Shutdown();
    if (!judged && !all) std::printf("\n(MISSED above is the emulator's time: not judged in an emulated run)\n");
    return leftOpen == 0 && (all || !judged) ? 0 : 3;
}
