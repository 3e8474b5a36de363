// Eight threads call every export of norvane.dll on one unit while the console, in a process of
// its own, reads and writes the same unit. Nothing may fail for want of the store, no write may
// be lost (each writer's last value is the one the unit keeps, and every counter the terminal
// keeps equals the calls that move it), and the trace must hold every operation of every thread,
// each open with its close.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "export_mix.h"
#include "norvane_exports.h"
#include "process.h"
#include "unit_fixture.h"

namespace {

using Json = nlohmann::json;
using nvrel::export_mix;

constexpr unsigned kThreads = 8;

unsigned EnvCount(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

std::u16string Wide(const std::string& s) { return nv::utf16(s); }

// One calling thread: what it did, as it counts it, to hold against the unit afterwards.
struct Worker {
    unsigned index = 0;
    int64_t tid = 0;
    std::vector<unsigned> calls, failures;
    nvrel::Writes writes;
    unsigned loads = 0;       // LoadLibraryW of norvane.dll
    unsigned seqWrites = 0;   // RegSetValueExW of its own "LoadSeq"
    unsigned flushes = 0;
    DWORD lastSeq = 0;
    std::vector<std::string> problems;
};

// What the console did meanwhile.
struct Console {
    unsigned runs = 0, sets = 0, failures = 0;
    DWORD lastSet = 0;
    std::vector<std::string> problems;
};

class LoadTest : public nvtest::UnitTest {
protected:
    static void Work(Worker& w, unsigned rounds, std::atomic<bool>& go) {
        const auto& mix = export_mix();
        w.tid = static_cast<int64_t>(::syscall(SYS_gettid));
        w.calls.assign(mix.size(), 0);
        w.failures.assign(mix.size(), 0);
        while (!go.load()) std::this_thread::yield();

        HMODULE held = LoadLibraryW(u"norvane.dll");
        ++w.loads;
        if (!held) {
            w.problems.push_back("LoadLibraryW failed, error " + std::to_string(GetLastError()));
            return;
        }
        std::vector<FARPROC> fns;
        for (auto& e : mix) fns.push_back(GetProcAddressW(held, Wide(e.name).c_str()));
        HKEY own = nullptr;
        std::u16string path = u"Software\\Load\\T" + Wide(std::to_string(w.index));
        LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, 0xF003F, nullptr,
                                  &own, nullptr);
        if (rc != ERROR_SUCCESS) w.problems.push_back("RegCreateKeyExW " + std::to_string(rc));

        for (unsigned r = 0; r < rounds; ++r) {
            size_t k = (w.index * 7 + r) % mix.size();
            FARPROC f = fns[k];
            // Every fifth call is a whole action, as the technician's program makes it: the
            // library loaded, the export looked up, called, and the library freed again.
            HMODULE whole = nullptr;
            if (r % 5 == 0) {
                whole = LoadLibraryW(u"norvane.dll");
                ++w.loads;
                f = whole ? GetProcAddressW(whole, Wide(mix[k].name).c_str()) : nullptr;
            }
            if (!f) {
                w.problems.push_back(std::string("no address for ") + mix[k].name);
                if (whole) FreeLibrary(whole);
                continue;
            }
            BOOL ok = mix[k].call(f, w.index, r, w.writes);
            ++w.calls[k];
            if ((ok != 0) != mix[k].succeeds) {
                ++w.failures[k];
                if (w.problems.size() < 20)
                    w.problems.push_back(std::string(mix[k].name) + " returned " + std::to_string(ok) +
                                         ", last error " + std::to_string(GetLastError()));
            }
            if (whole && !FreeLibrary(whole)) w.problems.push_back("FreeLibrary failed");

            // A value of the thread's own, written every third round and flushed every twelfth:
            // whatever else happens on the unit, its last write is what the unit must keep.
            if (own && r % 3 == 0) {
                DWORD v = r;
                rc = RegSetValueExW(own, u"LoadSeq", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
                if (rc != ERROR_SUCCESS) {
                    w.problems.push_back("RegSetValueExW " + std::to_string(rc));
                } else {
                    ++w.seqWrites;
                    w.lastSeq = v;
                }
                if (r % 12 == 0) {
                    rc = RegFlushKey(HKEY_LOCAL_MACHINE);
                    if (rc != ERROR_SUCCESS) w.problems.push_back("RegFlushKey " + std::to_string(rc));
                    ++w.flushes;
                }
            }
        }
        if (own) RegCloseKey(own);
        if (!FreeLibrary(held)) w.problems.push_back("FreeLibrary failed");
    }

    // The console, run again and again until the threads are done: it writes a value of its
    // own and reads it back, reads one thread's value (which may only ever grow), and reads the
    // whole state of the unit.
    static void Drive(Console& c, std::atomic<bool>& done, unsigned minRuns) {
        int64_t seenT0 = -1;
        for (DWORD k = 1; !done.load() || c.runs < minRuns; ++k) {
            // mayFail: a failure is judged by the caller (a key not made yet is no problem).
            auto run = [&](const std::vector<std::string>& args, bool mayFail = false) {
                ++c.runs;
                nvrel::Run r = nvrel::run_program("norvane-terminal", args);
                if (r.status != 0 && !mayFail && c.problems.size() < 20) {
                    std::string cmd;
                    for (auto& a : args) cmd += " " + a;
                    c.problems.push_back("norvane-terminal" + cmd + ": exit " + std::to_string(r.status) +
                                         ": " + r.output);
                }
                return r;
            };
            auto set = run({"reg", "set", "HKLM\\Software\\Load\\Console", "LoadSeq", "--type", "dword",
                            std::to_string(k)});
            if (set.status != 0) {
                ++c.failures;
                continue;
            }
            ++c.sets;
            c.lastSet = k;
            auto get = run({"reg", "get", "HKLM\\Software\\Load\\Console", "LoadSeq", "--json"});
            try {
                if (get.status != 0 || Json::parse(get.output).at("value").get<DWORD>() != k) {
                    ++c.failures;
                    c.problems.push_back("console read back " + get.output + " after writing " +
                                         std::to_string(k));
                }
            } catch (const std::exception& e) {
                ++c.failures;
                c.problems.push_back(std::string("console output not JSON: ") + e.what());
            }
            if (k % 2 == 0) {
                // Thread 0 may not have made its key yet when the console first looks.
                auto t0 = run({"reg", "get", "HKLM\\Software\\Load\\T0", "LoadSeq", "--json"}, seenT0 < 0);
                if (t0.status == 0) {
                    int64_t v = Json::parse(t0.output).at("value").get<int64_t>();
                    if (v < seenT0) {
                        ++c.failures;
                        c.problems.push_back("thread 0's value went back from " + std::to_string(seenT0) +
                                             " to " + std::to_string(v));
                    }
                    seenT0 = v;
                } else if (seenT0 >= 0) {
                    ++c.failures;  // once seen, the value never disappears
                }
            }
            if (k % 3 == 0) {
                auto st = run({"status", "--json"});
                try {
                    // The status document holds the unit's state under "state" (schema 1).
                    if (st.status != 0 || !Json::parse(st.output).at("state").contains("driver")) {
                        ++c.failures;
                        c.problems.push_back("status --json: exit " + std::to_string(st.status) + ": " +
                                             st.output.substr(0, 200));
                    }
                } catch (const std::exception&) {
                    ++c.failures;
                    c.problems.push_back("status --json: " + st.output.substr(0, 200));
                }
            }
        }
    }

    static std::map<std::string, int64_t> EventCounts(const Json& status) {
        std::map<std::string, int64_t> out;
        for (auto& e : status.at("events")) out[e.at("name").get<std::string>()] = e.at("count").get<int64_t>();
        return out;
    }

    static DWORD ReadDword(HKEY root, const char16_t* path, const char16_t* name, bool& found) {
        HKEY k = nullptr;
        found = false;
        DWORD v = 0, size = 4, type = 0;
        if (RegOpenKeyExW(root, path, 0, 0x20019, &k) != ERROR_SUCCESS) return 0;
        found = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS &&
                type == REG_DWORD && size == 4;
        RegCloseKey(k);
        return v;
    }
};

TEST_F(LoadTest, EightThreadsAndTheConsoleLoseNothing) {
    const auto& mix = export_mix();
    // The mix must reach every export the library has, or the run proves less than it says:
    // its names are the export table's, in the table's order.
#define NV_TABLE_NAME(family, name, result, params) #name,
    const std::vector<std::string> table = {NORVANE_EXPORT_TABLE(NV_TABLE_NAME)};
#undef NV_TABLE_NAME
    std::vector<std::string> mixNames;
    for (auto& e : mix) mixNames.push_back(e.name);
    ASSERT_EQ(mixNames, table);
    {
        HMODULE m = LoadLibraryW(u"norvane.dll");
        ASSERT_NE(m, nullptr);
        std::set<std::string> names;
        for (auto& e : mix) {
            names.insert(e.name);
            EXPECT_NE(GetProcAddressW(m, Wide(e.name).c_str()), nullptr) << e.name;
        }
        EXPECT_EQ(names.size(), mix.size()) << "a name appears twice in the mix";
        ASSERT_TRUE(FreeLibrary(m));
    }

    const unsigned rounds = EnvCount("NORVANE_LOAD_ROUNDS", 1500);
    Json before = Json::parse(nv::unit_status_json());
    Mark();

    std::vector<Worker> workers(kThreads);
    Console console;
    std::atomic<bool> go{false}, done{false};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < kThreads; ++i) {
        workers[i].index = i;
        threads.emplace_back(Work, std::ref(workers[i]), rounds, std::ref(go));
    }
    std::thread driver(Drive, std::ref(console), std::ref(done), 12u);
    go = true;
    for (auto& t : threads) t.join();
    done = true;
    driver.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::map<std::string, unsigned> calls;
    unsigned total = 0, failures = 0;
    for (auto& w : workers) {
        for (size_t k = 0; k < mix.size(); ++k) {
            calls[mix[k].name] += w.calls[k];
            total += w.calls[k];
            failures += w.failures[k];
        }
        for (auto& p : w.problems) ADD_FAILURE() << "thread " << w.index << ": " << p;
    }
    for (auto& p : console.problems) ADD_FAILURE() << "console: " << p;
    unsigned fewest = total, most = 0;
    for (auto& [name, n] : calls) {
        fewest = std::min(fewest, n);
        most = std::max(most, n);
    }
    std::printf("load: %u calls, %u failures, %.2f s (%u threads x %u rounds, each export %u to %u "
                "times); console: %u runs, %u failures\n",
                total, failures, seconds, kThreads, rounds, fewest, most, console.runs, console.failures);
    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(console.failures, 0u);
    EXPECT_GE(console.runs, 12u);
    for (auto& e : mix) EXPECT_GT(calls[e.name], 0u) << e.name << " was never called";

    // Each writer's own value is its last write; the console's too.
    for (auto& w : workers) {
        bool found = false;
        std::u16string path = u"Software\\Load\\T" + Wide(std::to_string(w.index));
        DWORD v = ReadDword(HKEY_LOCAL_MACHINE, path.c_str(), u"LoadSeq", found);
        EXPECT_TRUE(found) << "thread " << w.index;
        EXPECT_EQ(v, w.lastSeq) << "thread " << w.index;
    }
    bool found = false;
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Software\\Load\\Console", u"LoadSeq", found), console.lastSet);
    EXPECT_TRUE(found);

    // Values that every thread writes through the exports: the unit holds the last write of
    // one of them, whole.
    std::set<std::pair<DWORD, DWORD>> lastBacklight, lastSuspend;
    std::set<std::array<uint8_t, 880>> lastRecord;
    for (auto& w : workers) {
        if (w.writes.backlight) lastBacklight.insert({(*w.writes.backlight)[0], (*w.writes.backlight)[1]});
        if (w.writes.suspend) lastSuspend.insert(*w.writes.suspend);
        if (w.writes.systemInfoEx) lastRecord.insert(*w.writes.systemInfoEx);
    }
    // The two brightness values of one call are two writes too, so another thread's call may
    // come between them (41 on power from one thread, 208 on battery from another was seen):
    // each value on its own is some thread's last write.
    DWORD ac = ReadDword(HKEY_CURRENT_USER, u"ControlPanel\\BackLight", u"ACBrightness", found);
    DWORD battery = ReadDword(HKEY_CURRENT_USER, u"ControlPanel\\BackLight", u"Brightness", found);
    bool acLightOk = false, batteryLightOk = false;
    for (auto& [a, b] : lastBacklight) {
        acLightOk |= a == ac;
        batteryLightOk |= b == battery;
    }
    EXPECT_TRUE(acLightOk) << "brightness on power " << ac;
    EXPECT_TRUE(batteryLightOk) << "brightness on battery " << battery;
    const char16_t* kTimeouts = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";
    DWORD battSuspend = ReadDword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSuspendTimeout", found);
    DWORD acSuspend = ReadDword(HKEY_LOCAL_MACHINE, kTimeouts, u"ACSuspendTimeout", found);
    // The same holds for the two suspend time-outs.
    bool battOk = false, acOk = false;
    for (auto& [b, a] : lastSuspend) {
        battOk |= b == battSuspend;
        acOk |= a == acSuspend;
    }
    EXPECT_TRUE(battOk) << battSuspend;
    EXPECT_TRUE(acOk) << acSuspend;
    {
        HMODULE m = LoadLibraryW(u"norvane.dll");
        ASSERT_NE(m, nullptr);
        std::array<uint8_t, 880> rec{};
        auto get = nvtest::Export<BOOL(void*)>(m, "GetSystemInfoEx");
        ASSERT_TRUE(get(rec.data()));
        EXPECT_TRUE(lastRecord.count(rec)) << "the extended record is no thread's last one";
        ASSERT_TRUE(FreeLibrary(m));
    }

    // Every call that moves a counter of the terminal moved it once.
    Json after = Json::parse(nv::unit_status_json());
    auto delta = [&](const Json::json_pointer& p) {
        return after.at(p).get<int64_t>() - before.at(p).get<int64_t>();
    };
    EXPECT_EQ(delta("/restarts/count"_json_pointer),
              calls["WarmBoot"] + calls["RebootSystem"] + calls["AutoDownloadMode"]);
    EXPECT_EQ(delta("/driver/vibratorTimed/count"_json_pointer), calls["VibratorOn_wDelay"]);
    EXPECT_EQ(delta("/taskBar/messages"_json_pointer), calls["HideTaskBar"]);
    auto eventsBefore = EventCounts(before), eventsAfter = EventCounts(after);
    auto events = [&](const char* name) { return eventsAfter[name] - eventsBefore[name]; };
    EXPECT_EQ(events("BackLightChangeEvent"), calls["SetBacklightValues"] + calls["UseBackLightAlways"]);
    EXPECT_EQ(events("BackLightTurnOnEvent") + events("BackLightTurnOffEvent"), calls["BacklightTurnOn"]);
    EXPECT_EQ(events("PowerManager/ReloadActivityTimeouts"), calls["SetSuspendTimeout"]);

    // The trace holds every thread's work: its loads, its own writes, and for each object it
    // opened, the close.
    auto records = nv::trace_since(mark_);
    // No record is missing: the unit numbers them one after another from the mark on. (The
    // unit keeps the newest 200,000; a run long enough to drop some would end here.)
    ASSERT_FALSE(records.empty());
    ASSERT_EQ(records.front().seq, mark_ + 1) << "the trace lost its oldest records: fewer rounds";
    for (size_t i = 1; i < records.size(); ++i)
        ASSERT_EQ(records[i].seq, records[i - 1].seq + 1) << "a gap in the trace after record " << records[i - 1].seq;
    std::map<int64_t, std::map<std::string, int64_t>> per;
    for (auto& r : records) {
        auto& n = per[r.tid];
        bool ok = r.result != "0" && r.result != "null" && r.result != "INVALID_HANDLE_VALUE";
        if (r.op == "LoadLibraryW" && r.args == "\"norvane.dll\"") ++n["load"];
        if (r.op == "FreeLibrary" && r.result == "1") ++n["free"];
        if (r.op == "RegSetValueExW" && r.args.find("\"LoadSeq\"") != std::string::npos && r.result == "0")
            ++n["seq"];
        if ((r.op == "RegOpenKeyExW" || r.op == "RegCreateKeyExW") && r.result == "0") ++n["key"];
        if (r.op == "RegCloseKey" && r.result == "0") ++n["keyClosed"];
        if ((r.op == "CreateFileW" || r.op == "CreateEventW" || r.op == "OpenEventW") && ok) ++n["handle"];
        if (r.op == "CloseHandle" && r.result == "1") ++n["handleClosed"];
        if (r.op == "LocalAlloc" && ok) ++n["alloc"];
        if (r.op == "LocalFree" && r.result == "null") ++n["allocFreed"];
    }
    for (auto& w : workers) {
        auto& n = per[w.tid];
        EXPECT_EQ(n["load"], w.loads) << "thread " << w.index;
        EXPECT_EQ(n["free"], w.loads) << "thread " << w.index;
        EXPECT_EQ(n["seq"], w.seqWrites) << "thread " << w.index;
        EXPECT_EQ(n["key"], n["keyClosed"]) << "thread " << w.index;
        EXPECT_EQ(n["handle"], n["handleClosed"]) << "thread " << w.index;
        EXPECT_EQ(n["alloc"], n["allocFreed"]) << "thread " << w.index;
        EXPECT_GT(n["handle"], 0) << "thread " << w.index;
    }
    // The console's processes leave their records too: one write of its value per run that set it.
    int64_t consoleSets = 0;
    for (auto& r : records)
        if (r.pid != ::getpid() && r.op == "RegSetValueExW" && r.args.find("\"LoadSeq\"") != std::string::npos)
            ++consoleSets;
    EXPECT_EQ(consoleSets, console.sets);

    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

}  // namespace
