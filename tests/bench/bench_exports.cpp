// 1. The cost of each of the 55 exports on a fresh default unit: the library loaded once, the
// export called in a loop.
#include <set>

#include "bench.h"
#include "norvane_exports.h"

namespace nvbench {

namespace {

// What the calls write into, sized for each export's longest answer.
DWORD g_d1, g_d2;
// Shared by the exports that answer in bytes; each call overwrites the last answer, and nothing
// here reads them back. The cases that pass a size give 512, half of this buffer.
BYTE g_bytes[1024];
WCHAR g_text[1024];
// The GetSystemInfoEx case writes here too, but BM_Export reads the record again before the
// SetSystemInfoEx case, so that case does not depend on which benchmarks ran earlier.
SYSTEM_INFO_EX g_record;       // read once before SetSystemInfoEx is measured, written back as is
// The table's argument column is plain text, so "{80, 60}" there has to be changed together with
// these bytes.
const BYTE kBacklight[2] = {80, 60};
// At namespace scope because the table's lambdas must capture nothing to convert to the plain
// function pointer in ExportCase.
const DWORD kBatterySeconds = 180, kAcSeconds = 600;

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

}  // namespace

// A view of the static table, so a pointer to one of its cases stays good for the whole run, as
// BM_Export's argument needs.
std::span<const ExportCase> Exports() { return kExports; }

// Keyed by ExportLabel(). The benchmark library may enter BM_Export several times for one case
// while it settles the iteration count; each pass replaces the entry, so the last one stands.
std::map<std::string, ExportResult> g_exportResults;

// Gives "GetSystemInfo(3, text)", or "WarmBoot()" for a case without arguments. The name alone
// would fold the eleven GetSystemInfo cases into one result.
std::string ExportLabel(const ExportCase& c) { return std::string(c.name) + "(" + c.args + ")"; }

namespace {
// Modules are left out because the session keeps the library loaded between cases, so its module
// is expected to be open.
size_t ObjectsBesidesModules() {
    size_t n = 0;
    // The comparison adds 1 for an object of another kind and 0 for a module.
    for (auto& o : nv::open_objects()) n += o.kind != "module";
    return n;
}
}  // namespace

// Runs one case: selects the unit, finds the export, calls it once untimed, then times it in the
// loop and records what it left open.
void BM_Export(benchmark::State& state, const ExportCase* c) {
    // Returns at once when this unit is current and the library is loaded; otherwise it switches
    // back or loads it again. It has to come before Proc(), since a switch drops the module that
    // the addresses belong to.
    g_session.Use(g_unit);
    // Looked up once, outside the loop, so the time is that of the call alone.
    void* fn = g_session.Proc(c->name);
    // A skipped case leaves no entry in g_exportResults, and TableReporter passes over runs with
    // an error.
    if (!fn) {
        state.SkipWithError("export not found");
        return;
    }
    // SetSystemInfoEx writes g_record back to the unit. Without this read, a run of that case
    // alone would write the zeros the record starts with.
    if (std::strcmp(c->name, "SetSystemInfoEx") == 0)
        As<BOOL(SYSTEM_INFO_EX*)>(g_session.Proc("GetSystemInfoEx"))(&g_record);
    ExportResult r;
    // Made before the loop starts the timer, so work done only on a first call stays out of the
    // figures.
    r.first = c->call(fn);
    // DoNotOptimize keeps the result in use, so the compiler cannot drop it as unused.
    for (auto _ : state) benchmark::DoNotOptimize(c->call(fn));
    // Counted after the loop so that small leaks add up: an export leaving one handle open per
    // call would show at least 1001 after 1000 iterations, the untimed call included.
    r.leftOpen = ObjectsBesidesModules();
    g_exportResults[ExportLabel(*c)] = r;
}

// Compares two sets of names, one expanded from the export list and one gathered from kExports,
// and reports the differences in both directions.
bool TableCoversExports() {
// Turns each row of the export list into its name as a quoted string and a comma, so the whole
// list expands to the set's initializer; the other three columns are ignored.
#define NV_TABLE_NAME(family, name, result, params) #name,
    const std::set<std::string> listed = {NORVANE_EXPORT_TABLE(NV_TABLE_NAME)};
#undef NV_TABLE_NAME
    std::set<std::string> measured;
    // The set keeps a repeated name once: the 65 cases give 55 names, as GetSystemInfo stands in
    // eleven of them.
    for (auto& c : kExports) measured.insert(c.name);
    // Both sets are sorted and free of duplicates, so they are equal exactly when neither loop
    // below finds a name to print.
    bool ok = listed == measured;
    for (auto& n : listed)
        if (!measured.count(n)) std::fprintf(stderr, "norvane_bench: export %s is not measured\n", n.c_str());
    for (auto& n : measured)
        if (!listed.count(n)) std::fprintf(stderr, "norvane_bench: %s is not an export\n", n.c_str());
    // Equal counts do not prove a match: one export missing and one stray name give the same two
    // numbers, so callers must go by the returned value.
    std::printf("exports measured: %zu of the %zu in the export list\n", measured.size(), listed.size());
    return ok;
}

}  // namespace nvbench
