// 3. How the cost of a registry read grows with the number of values on the unit.
#include <sqlite3.h>
#include <stdlib.h>

#include "bench.h"

namespace nvbench {

// Builds one unit per size with that many registry values, then times reads on it, so that a
// read's cost can be compared across sizes. MakeScaleUnit fills a unit and CountRegistry checks
// its store file. The two benchmarks then switch the shared session to the unit recorded here for
// their size, so this map must be filled before they run.
std::map<int, std::string> g_scaleUnits;

namespace {

std::u16string U16(const std::string& s) { return nv::utf16(s); }

std::string ScaleKeyPath(int key) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Software\\BenchScale\\K%05d", key);
    return buf;
}

}  // namespace

// The trace as the environment asks for it: on unless NORVANE_TRACE=0.
bool TraceWanted() {
    // Only the exact text "0" turns it off; unset, empty or "00" leaves it on.
    const char* v = std::getenv("NORVANE_TRACE");
    return !(v && std::string(v) == "0");
}

std::string MakeScaleUnit(int values) {
    std::string dir = g_unit + "-" + std::to_string(values);
    // Clears the session's remembered unit too, so the next Use loads the library again after the
    // platform_reset below.
    g_session.Reset();
    ::setenv("NORVANE_TERMINAL", dir.c_str(), 1);
    nv::platform_reset();
    nv::terminal_init(dir, "default", true);
    nv::trace_enable(false);
    // Whole keys only: 1000 values make 10 keys, K00000 to K00009, and a remainder below 100 would
    // be dropped.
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
    // CountRegistry reads the database file directly, so the values have to be written out before
    // the unit is let go.
    RegFlushKey(HKEY_LOCAL_MACHINE);
    nv::trace_enable(TraceWanted());
    nv::platform_reset();
    return dir;
}

// Both counts stay -1 when the file cannot be opened or the query fails.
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
    // SQLite wants the handle closed even after a failed open.
    sqlite3_close(db);
    return {values, keys};
}

// Open a key in the middle of the filled ones, read one value, close.
void BM_Scale_RegRead(benchmark::State& state, int size) {
    g_session.Use(g_scaleUnits[size]);
    // For size 1000 this is 1000 / 100 / 2 = 5, key K00005, whose V050 holds 550.
    std::u16string path = U16(ScaleKeyPath(size / kValuesPerKey / 2));
    for (auto _ : state) {
        HKEY key = nullptr;
        // The query overwrites the byte count, so it starts at 4 again in each iteration.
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
    // Looked up once, outside the loop, so the lookup is not timed.
    void* fn = g_session.Proc(name);
    DWORD a = 0, b = 0;
    BYTE values[2] = {};
    for (auto _ : state) {
        // Any other name is called with one pointer to two bytes; an export with different
        // parameters needs its own branch.
        BOOL ok = std::strcmp(name, "GetSuspendTimeout") == 0 ? As<BOOL(DWORD*, DWORD*)>(fn)(&a, &b)
                                                               : As<BOOL(BYTE*)>(fn)(values);
        if (!ok) {
            state.SkipWithError("the export failed");
            break;
        }
    }
}

// The round keeps each repetition's time under its own key in the reporter, as in
// "scale/GetSuspendTimeout/1000/round:0".
std::string ScaleName(const char* read, int size, int round) {
    return std::string("scale/") + read + "/" + std::to_string(size) + "/round:" + std::to_string(round);
}

}  // namespace nvbench
