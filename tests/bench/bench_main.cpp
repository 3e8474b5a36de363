// The performance baseline: each figure is measured side by side with its reference in one
// run, and the ratios are printed against their targets at the end.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "norvane/host.h"

namespace {

std::string g_unit;
std::string g_bin;

using GetIPMModeFn = BOOL (*)(DWORD*);

// One action as the technician's program does it: load through the platform loader, look up,
// call, free.
void BM_Action_PlatformLoader(benchmark::State& state) {
    for (auto _ : state) {
        HMODULE m = LoadLibraryW(u"norvane.dll");
        auto f = reinterpret_cast<GetIPMModeFn>(reinterpret_cast<void*>(GetProcAddressW(m, u"GetIPMMode")));
        DWORD mode = 0;
        benchmark::DoNotOptimize(f(&mode));
        FreeLibrary(m);
    }
}

// The same with the host's bare dynamic loader on the same file.
void BM_Action_BareDlopen(benchmark::State& state) {
    std::string path = g_bin + "/norvane.dll";
    for (auto _ : state) {
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto f = reinterpret_cast<GetIPMModeFn>(dlsym(h, "GetIPMMode"));
        DWORD mode = 0;
        benchmark::DoNotOptimize(f(&mode));
        dlclose(h);
    }
}

// A registry write followed by a flush of its root.
void BM_Registry_WriteFlush(benchmark::State& state) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Bench\\Values", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    DWORD v = 0;
    for (auto _ : state) {
        ++v;
        RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        RegFlushKey(HKEY_CURRENT_USER);
    }
    RegCloseKey(key);
}

// One durable SQLite commit of the same bytes, on the same file system.
void BM_Registry_DurableCommit(benchmark::State& state) {
    std::string path = g_unit + "/reference.db";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     " CREATE TABLE IF NOT EXISTS v(name TEXT PRIMARY KEY, type INTEGER, data BLOB)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO v VALUES('value', 4, ?)", -1, &s, nullptr);
    DWORD v = 0;
    for (auto _ : state) {
        ++v;
        sqlite3_bind_blob(s, 1, &v, 4, SQLITE_TRANSIENT);
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}

BENCHMARK(BM_Action_PlatformLoader)->MinTime(1.0);
BENCHMARK(BM_Action_BareDlopen)->MinTime(1.0);
BENCHMARK(BM_Registry_WriteFlush)->MinTime(1.0);
BENCHMARK(BM_Registry_DurableCommit)->MinTime(1.0);

// Collects each benchmark's time per iteration so the ratios can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (auto& r : runs)
            if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

struct Ratio {
    const char* what;
    const char* ours;
    const char* reference;
    double target;
};

const Ratio kRatios[] = {
    {"whole action (load, look up GetIPMMode, call, free) vs bare dlopen", "BM_Action_PlatformLoader/min_time:1.000",
     "BM_Action_BareDlopen/min_time:1.000", 1.5},
    {"registry write + RegFlushKey vs one durable SQLite commit", "BM_Registry_WriteFlush/min_time:1.000",
     "BM_Registry_DurableCommit/min_time:1.000", 1.2},
};

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/norvane-bench-XXXXXX";
    g_unit = mkdtemp(tmpl);
    setenv("NORVANE_TERMINAL", g_unit.c_str(), 1);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    g_bin = std::filesystem::path(exe).parent_path().string();
    nv::terminal_init(g_unit, "default", true);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nRatios (ours / reference, measured in this run):\n");
    bool all = true;
    for (auto& r : kRatios) {
        auto a = reporter.times.find(r.ours), b = reporter.times.find(r.reference);
        if (a == reporter.times.end() || b == reporter.times.end()) continue;
        double ratio = a->second / b->second;
        bool ok = ratio <= r.target;
        all &= ok;
        std::printf("  %-72s %6.2fx  (target <= %.1fx) %s\n", r.what, ratio, r.target, ok ? "met" : "MISSED");
    }
    nv::platform_reset();
    std::filesystem::remove_all(g_unit);
    benchmark::Shutdown();
    return all ? 0 : 3;
}
