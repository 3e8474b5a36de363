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
//      both are installed: rounds interleaved, wall and CPU time of each side.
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
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "bench.h"
#include "emulator.h"
#include "handles_bench.h"
#include "wide_keys.h"

namespace nvbench {

std::string g_unit;
std::string g_bin;
Session g_session;

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace nvbench

using namespace nvbench;

namespace {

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
    for (auto& c : Exports())
        benchmark::RegisterBenchmark(("export/" + ExportLabel(c)).c_str(), BM_Export, &c)->MinTime(0.2)->UseRealTime();
    // 2. the ratio pairs, ours and the reference alternating iteration by iteration
    for (auto& p : Ratios())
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
    g_session.Reset();
    nv::platform_reset();

    bool all = true;
    // 1.
    std::printf("\nCost of each export on a fresh default unit (library loaded once, trace %s):\n",
                TraceWanted() ? "on" : "off");
    std::printf("  %-40s %6s %14s %14s %10s\n", "export(arguments)", "result", "ns/call", "CPU ns/call", "left open");
    size_t leftOpen = 0;
    for (auto& c : Exports()) {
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
    for (auto& p : Ratios()) {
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
        GuiRatios start = RunGuiBench(guiRuns);
        const std::pair<const char*, double> rows[] = {
            {"program start vs the same pages without library calls, wall", start.wall},
            {"program start vs the same pages without library calls, CPU", start.cpu},
        };
        for (auto& [what, ratio] : rows) {
            if (ratio <= 0) continue;
            bool ok = ratio <= kStartTarget;
            all &= ok;
            std::printf("  %-68s %6.2fx  (target <= %.2fx) %s\n", what, ratio, kStartTarget, ok ? "met" : "MISSED");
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
        std::printf("\nSide by side with Wine (median of %d interleaved rounds of %d operations each side, ns per "
                    "operation; Wine's CPU is its program's and its server's):\n",
                    rounds, peerIterations);
        std::string note;
        auto table = PeerTable(rounds, peerIterations, note);
        g_session.Reset();
        if (table.empty()) {
            std::printf("  skipped: %s\n", note.c_str());
        } else {
            if (!note.empty()) std::printf("  (%s)\n", note.c_str());
            std::printf("  %-66s %10s %10s %7s %10s %10s %7s\n", "operation", "ours wall", "Wine wall", "ratio",
                        "ours CPU", "Wine CPU", "ratio");
            for (auto& op : PeerOps()) {
                const PeerRow& row = table[op.key];
                if (row.wineWall <= 0) continue;
                std::printf("  %-66s %10.0f %10.0f %6.2fx %10.0f %10.0f %6.2fx", op.what, row.oursWall, row.wineWall,
                            row.oursWall / row.wineWall, row.oursCpu, row.wineCpu,
                            row.wineCpu > 0 ? row.oursCpu / row.wineCpu : 0.0);
                if (op.target > 0) {
                    bool ok = row.oursWall / row.wineWall <= op.target;
                    all &= ok;
                    std::printf("  (target <= %.1fx wall) %s", op.target, ok ? "met" : "MISSED");
                }
                if (op.cpu_target > 0 && row.wineCpu > 0) {
                    bool ok = row.oursCpu / row.wineCpu <= op.cpu_target;
                    all &= ok;
                    std::printf("  (target <= %.1fx CPU) %s", op.cpu_target, ok ? "met" : "MISSED");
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
