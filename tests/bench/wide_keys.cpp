// The registry with many entries in one key: the cost of each per-value operation, and of the
// console's .reg export and import, per value for 1,000, 10,000 and 100,000 values in one key;
// and per sub-key for 1,000, 10,000 and 50,000 sibling keys. Printed as two tables with the
// ratio of the largest to the smallest size; flat is at most 1.5x.
//
// Each size gets a unit of its own, filled without the trace. The operations run with the
// trace as the environment asks (on unless NORVANE_TRACE=0). In-process operations are timed
// over 1,000 calls: new names one past the last, the same names rewritten, reads spread across
// the key; an enumeration by index over every entry; the console's export and import are timed as whole
// programs, less the same program on an empty key, divided by the entries.
//
// The ratios are taken from CPU time (of this process, and of the console as its exit reports
// it): on a machine shared with other work the wall time of a long run grows with the load
// that happens to fall on it, not with the key. The wall-time ratio is printed beside it.
#include "wide_keys.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulator.h"
#include "norvane/host.h"

extern char** environ;

namespace {

constexpr int kSample = 1000;
const int kValueSizes[] = {1000, 10000, 100000};
const int kKeySizes[] = {1000, 10000, 50000};
constexpr double kTarget = 1.5;

int64_t Clock(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Wall and CPU time, in ns.
struct Spent {
    int64_t wall = -1, cpu = -1;
};

class Timer {
public:
    Timer() : wall_(Clock(CLOCK_MONOTONIC)), cpu_(Clock(CLOCK_PROCESS_CPUTIME_ID)) {}
    Spent spent() const { return {Clock(CLOCK_MONOTONIC) - wall_, Clock(CLOCK_PROCESS_CPUTIME_ID) - cpu_}; }

private:
    int64_t wall_, cpu_;
};

std::u16string Name(const char* prefix, int i) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%06d", prefix, i);
    return nv::utf16(b);
}

void UseUnit(const std::string& dir) {
    ::setenv("NORVANE_TERMINAL", dir.c_str(), 1);
    nv::platform_reset();
}

bool TraceWanted() {
    const char* v = std::getenv("NORVANE_TRACE");
    return !(v && std::string(v) == "0");
}

HKEY Create(const char16_t* path) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS) {
        std::fprintf(stderr, "norvane_bench: cannot create a key\n");
        std::exit(1);
    }
    return k;
}

void SetDword(HKEY k, const std::u16string& name, DWORD v) {
    RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
}

// The console run to the end with its output thrown away; its wall and CPU time, or -1 for both
// when it failed.
Spent Console(const std::string& bin, const std::string& unit, std::vector<std::string> args) {
    std::string exe = bin + "/norvane-terminal";
    args.insert(args.begin(), {"--dir", unit});
    args = nvtest::ProgramCommand(exe, args);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    int64_t t0 = Clock(CLOCK_MONOTONIC);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &io, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&io);
    if (rc != 0) return {};
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    int64_t t1 = Clock(CLOCK_MONOTONIC);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    auto ns = [](const timeval& t) { return int64_t{t.tv_sec} * 1000000000 + int64_t{t.tv_usec} * 1000; };
    return {t1 - t0, ns(use.ru_utime) + ns(use.ru_stime)};
}

// What the console spent on n entries: the full run less the run on an empty key.
Spent PerEntry(Spent full, Spent empty, int n) {
    if (full.wall < 0 || empty.wall < 0) return {};
    return {(full.wall - empty.wall) / n, std::max<int64_t>(full.cpu - empty.cpu, 1) / n};
}

// A .reg file of one key with n values.
void WriteRegFile(const std::string& file, const char* key, int n) {
    std::ofstream out(file, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n\r\n[" << key << "]\r\n";
    char line[64];
    for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "\"V%06d\"=dword:%08x\r\n", i, i);
        out << line;
    }
    out << "\r\n";
}

struct Row {
    const char* what;
    std::vector<std::vector<double>> perEntry;  // [size][round], CPU ns
    std::vector<std::vector<double>> wall;      // [size][round], wall ns
    void add(size_t size, Spent s, int n) {
        if (perEntry.size() <= size) perEntry.resize(size + 1), wall.resize(size + 1);
        perEntry[size].push_back(s.cpu < 0 ? -1 : static_cast<double>(s.cpu) / n);
        wall[size].push_back(s.wall < 0 ? -1 : static_cast<double>(s.wall) / n);
    }
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool PrintTable(const char* title, const char* unit, const int* sizes, size_t count, const std::vector<Row>& rows,
                const char* ratioLabel, bool targeted = true) {
    bool all = true;
    if (*title) std::printf("\n%s\n", title);
    std::printf("  %-40s", "operation (CPU ns per entry)");
    for (size_t i = 0; i < count; ++i) std::printf(" %13s", (std::to_string(sizes[i]) + " " + unit).c_str());
    std::printf(" %8s %28s %s\n", ratioLabel, "", "wall ns per entry, ratio");
    for (auto& r : rows) {
        std::vector<double> m, w;
        for (auto& rounds : r.perEntry) m.push_back(Median(rounds));
        for (auto& rounds : r.wall) w.push_back(Median(rounds));
        std::printf("  %-40s", r.what);
        bool measured = m.size() == count;
        for (double x : m) {
            measured &= x > 0;
            std::printf(" %13.0f", x);
        }
        if (!measured) {
            std::printf("  (not measured)\n");
            all = false;
            continue;
        }
        double ratio = m.back() / m.front();
        bool ok = ratio <= kTarget;
        if (targeted) {
            all &= ok;
            std::printf(" %7.2fx  (target <= %.1fx) %-6s  ", ratio, kTarget, ok ? "met" : "MISSED");
        } else {
            std::printf(" %7.2fx  %-25s  ", ratio, "");
        }
        for (double x : w) std::printf(" %.0f", x);
        std::printf("  %.2fx\n", w.front() > 0 ? w.back() / w.front() : 0);
    }
    return all;
}

// ---- One key with many values --------------------------------------------------------------

struct WideUnit {
    std::string dir;
    std::string file, emptyFile;  // import input: the values under WideIn, and WideIn alone
    int n = 0;
};

// The key Software\Wide holds n - kSample values (the sample of new names fills it up to n in
// each round and is deleted again); Software\WideEmpty holds none.
WideUnit MakeWideUnit(const std::string& base, int n) {
    WideUnit u;
    u.n = n;
    u.dir = base + "-wide-" + std::to_string(n);
    UseUnit(u.dir);
    nv::terminal_init(u.dir, "default", true);
    nv::trace_enable(false);
    HKEY k = Create(u"Software\\Wide");
    nv::unit_change([&] {
        for (int i = 0; i < n - kSample; ++i) SetDword(k, Name("V", i), static_cast<DWORD>(i));
    });
    RegCloseKey(k);
    RegCloseKey(Create(u"Software\\WideEmpty"));
    RegFlushKey(HKEY_LOCAL_MACHINE);
    nv::trace_enable(TraceWanted());
    u.file = u.dir + "-in.reg";
    u.emptyFile = u.dir + "-in-empty.reg";
    WriteRegFile(u.file, "HKEY_LOCAL_MACHINE\\Software\\WideIn", n);
    WriteRegFile(u.emptyFile, "HKEY_LOCAL_MACHINE\\Software\\WideIn", 0);
    nv::platform_reset();
    return u;
}

enum WideOp { SetNew, SetExisting, Query, EnumValues, Export, Import, kWideOps, QueryCold = kWideOps };
const char* const kWideNames[] = {
    "RegSetValueExW, a new name",  "RegSetValueExW, an existing name", "RegQueryValueExW",
    "RegEnumValueW by index, every value", "reg export of the key (console)", "reg import of the key (console)",
};

void WideRound(const WideUnit& u, const std::string& bin, std::vector<Row>& rows, size_t s) {
    UseUnit(u.dir);
    HKEY k = Create(u"Software\\Wide");
    int n = u.n;
    int step = std::max(1, (n - kSample) / kSample);
    DWORD v = 7;
    // New names, one past the last each time.
    Timer t;
    for (int i = n - kSample; i < n; ++i) SetDword(k, Name("V", i), v);
    rows[SetNew].add(s, t.spent(), kSample);
    // Existing names: the same run of names again, so that every size rewrites rows lying
    // side by side, as the smallest key's thousand values do (rows spread over a large key
    // make each commit carry pages of their own, whatever the key's size from 10,000 on).
    t = Timer();
    for (int i = n - kSample; i < n; ++i) SetDword(k, Name("V", i), v + 1);
    rows[SetExisting].add(s, t.spent(), kSample);
    // Reads spread over the key, timed the second time: the first brings the pages they lie on
    // into this connection's cache, and it is the reading, not the filling of the cache from
    // the file system, that must not grow with the key (the first pass is printed apart).
    auto readSpread = [&] {
        for (int i = 0; i < kSample; ++i) {
            DWORD d = 0, size = 4, type = 0;
            RegQueryValueExW(k, Name("V", i * step).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&d), &size);
        }
    };
    t = Timer();
    readSpread();
    rows[QueryCold].add(s, t.spent(), kSample);
    t = Timer();
    readSpread();
    rows[Query].add(s, t.spent(), kSample);
    // Every value by index, as an export does.
    t = Timer();
    int seen = 0;
    for (DWORD i = 0;; ++i) {
        WCHAR name[32];
        DWORD cName = 32, type = 0, d = 0, size = 4;
        if (RegEnumValueW(k, i, name, &cName, nullptr, &type, reinterpret_cast<BYTE*>(&d), &size) != ERROR_SUCCESS)
            break;
        ++seen;
    }
    rows[EnumValues].add(s, seen == n ? t.spent() : Spent{}, n);
    RegCloseKey(k);
    RegFlushKey(HKEY_LOCAL_MACHINE);
    nv::platform_reset();  // the console is another process; this one lets go of the unit

    std::string out = u.dir + "-out.reg";
    Spent full = Console(bin, u.dir, {"reg", "export", "HKLM\\Software\\Wide", out});
    Spent empty = Console(bin, u.dir, {"reg", "export", "HKLM\\Software\\WideEmpty", out});
    rows[Export].add(s, PerEntry(full, empty, 1), n);
    full = Console(bin, u.dir, {"reg", "import", u.file});
    empty = Console(bin, u.dir, {"reg", "import", u.emptyFile});
    rows[Import].add(s, PerEntry(full, empty, 1), n);
    std::filesystem::remove(out);

    // Back to the start for the next round: the new names and the imported key go.
    UseUnit(u.dir);
    nv::trace_enable(false);
    k = Create(u"Software\\Wide");
    nv::unit_change([&] {
        for (int i = n - kSample; i < n; ++i) RegDeleteValueW(k, Name("V", i).c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\WideIn");
    });
    RegCloseKey(k);
    nv::trace_enable(TraceWanted());
    nv::platform_reset();
}

// ---- Sibling keys ---------------------------------------------------------------------------

std::string MakeSiblingUnit(const std::string& base, int n) {
    std::string dir = base + "-siblings-" + std::to_string(n);
    UseUnit(dir);
    nv::terminal_init(dir, "default", true);
    nv::trace_enable(false);
    HKEY parent = Create(u"Software\\Siblings");
    nv::unit_change([&] {
        for (int i = 0; i < n; ++i) {
            HKEY k = nullptr;
            RegCreateKeyExW(parent, Name("K", i).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
            SetDword(k, u"V", static_cast<DWORD>(i));
            RegCloseKey(k);
        }
    });
    RegCloseKey(parent);
    RegCloseKey(Create(u"Software\\SiblingsEmpty"));
    RegFlushKey(HKEY_LOCAL_MACHINE);
    nv::trace_enable(TraceWanted());
    nv::platform_reset();
    return dir;
}

enum KeyOp { EnumKeys, ExportKeys, kKeyOps };
const char* const kKeyNames[] = {"RegEnumKeyExW by index, every sub-key", "reg export of the parent (console)"};

void SiblingRound(const std::string& dir, int n, const std::string& bin, std::vector<Row>& rows, size_t s) {
    UseUnit(dir);
    HKEY parent = Create(u"Software\\Siblings");
    Timer t;
    int seen = 0;
    for (DWORD i = 0;; ++i) {
        WCHAR name[32];
        DWORD cName = 32;
        if (RegEnumKeyExW(parent, i, name, &cName, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        ++seen;
    }
    rows[EnumKeys].add(s, seen == n ? t.spent() : Spent{}, n);
    RegCloseKey(parent);
    nv::platform_reset();
    std::string out = dir + "-out.reg";
    Spent full = Console(bin, dir, {"reg", "export", "HKLM\\Software\\Siblings", out});
    Spent empty = Console(bin, dir, {"reg", "export", "HKLM\\Software\\SiblingsEmpty", out});
    rows[ExportKeys].add(s, PerEntry(full, empty, 1), n);
    std::filesystem::remove(out);
}

}  // namespace

bool RunWideKeyTables(const std::string& base, const std::string& bin, int rounds) {
    if (::access((bin + "/norvane-terminal").c_str(), X_OK) != 0)
        std::printf("\n(norvane-terminal not built: the console's export and import are not measured)\n");
    std::vector<WideUnit> wide;
    for (int n : kValueSizes) wide.push_back(MakeWideUnit(base, n));
    std::vector<std::string> siblings;
    for (size_t s = 0; s < std::size(kKeySizes); ++s) siblings.push_back(MakeSiblingUnit(base, kKeySizes[s]));

    std::vector<Row> valueRows, keyRows;
    for (int i = 0; i < kWideOps; ++i) valueRows.push_back({kWideNames[i], {}, {}});
    valueRows.push_back({"RegQueryValueExW, pages not yet cached", {}, {}});  // QueryCold
    for (int i = 0; i < kKeyOps; ++i) keyRows.push_back({kKeyNames[i], {}, {}});
    // The sizes alternate round by round, so that each meets the same load.
    for (int r = 0; r < rounds; ++r) {
        for (size_t s = 0; s < wide.size(); ++s) WideRound(wide[s], bin, valueRows, s);
        for (size_t s = 0; s < siblings.size(); ++s) SiblingRound(siblings[s], kKeySizes[s], bin, keyRows, s);
    }
    std::string title = "One key holding many values (ns per value, median of " + std::to_string(rounds) +
                        " rounds, trace " + (TraceWanted() ? "on" : "off") + "):";
    std::vector<Row> cold(valueRows.begin() + kWideOps, valueRows.end());
    valueRows.resize(kWideOps);
    bool all = PrintTable(title.c_str(), "values", kValueSizes, std::size(kValueSizes), valueRows, "100k/1k");
    std::printf("  and for information, without a target:\n");
    PrintTable("", "values", kValueSizes, std::size(kValueSizes), cold, "100k/1k", false);
    title = "Sibling keys under one key (ns per sub-key, median of " + std::to_string(rounds) + " rounds):";
    all &= PrintTable(title.c_str(), "keys", kKeySizes, std::size(kKeySizes), keyRows, "50k/1k");
    std::printf("  (console rows: the program's time less the same program on an empty key, per entry)\n");

    nv::platform_reset();
    for (auto& u : wide) {
        std::filesystem::remove_all(u.dir);
        std::filesystem::remove(u.file);
        std::filesystem::remove(u.emptyFile);
    }
    for (auto& d : siblings) std::filesystem::remove_all(d);
    return all;
}
