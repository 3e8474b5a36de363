// 2. The ratios against their references. Each pair runs as one benchmark whose iterations do
// ours, then the reference: both sides meet the same load of the machine, iteration by
// iteration. The benchmark's time is ours (timed by hand); the counter "reference_ns" is the
// reference's time per iteration. And the technician's program start against the same pages
// without the library (norvane_gui_bench, run as a child when it was built).
#include <dlfcn.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bench.h"

extern char** environ;

namespace nvbench {

int64_t g_recordsPerAction = 0;

int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

namespace {

using GetIPMModeFn = BOOL (*)(DWORD*);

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

const RatioPair kRatios[] = {
    {"whole action (load, look up GetIPMMode, call, free) vs bare dlopen", "pair/action", BM_Pair_Action, 1.15},
    {"registry write + RegFlushKey vs one durable SQLite commit", "pair/registry-write-flush", BM_Pair_Registry, 1.2},
    {"whole action, trace on vs trace off", "pair/trace-cost", BM_Pair_TraceCost, 0},
};

}  // namespace

std::span<const RatioPair> Ratios() { return kRatios; }

// Runs norvane_gui_bench (when built) and passes its lines through; its ratios, wall and CPU, or
// -1 for each it did not give.
GuiRatios RunGuiBench(int runs) {
    std::string exe = g_bin + "/norvane_gui_bench";
    if (::access(exe.c_str(), X_OK) != 0) {
        std::printf("  program start: norvane_gui_bench not built, not measured\n");
        return {};
    }
    std::string n = std::to_string(runs);
    char* argv[] = {exe.data(), n.data(), nullptr};
    int out[2];
    if (pipe(out) != 0) return {};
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
        return {};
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    GuiRatios r;
    auto wall = text.find("  ratio "), cpu = text.find("  cpu ratio ");
    if (wall != std::string::npos) r.wall = std::atof(text.c_str() + wall + 8);
    if (cpu != std::string::npos) r.cpu = std::atof(text.c_str() + cpu + 12);
    return r;
}

}  // namespace nvbench
