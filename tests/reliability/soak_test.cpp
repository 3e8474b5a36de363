// The soak: one long process calling every export over and over while short processes, one
// after another, each call every export once, all on one unit. The store and the long
// process's memory must stay within their bounds however long it runs. The figures at the start
// and the end are printed.
//   NORVANE_SOAK_SECONDS   how long (default 10: the smoke of the test suite; scripts/reliability
//                          runs it for minutes)
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "process.h"
#include "unit_fixture.h"

namespace {

// The bounds, with their reasons.
// The store and its trace: the trace's file has the size it was made with (its bounds in rows
// and bytes), and everything else the mix writes rewrites the same keys and state, so the two
// have a ceiling whatever the run's length. 64 MiB is above that ceiling.
constexpr double kStoreMiB = 64;
// The long process: after its first pass everything it keeps is in place; the rest of the run may
// add no more than this: the store's page cache filling up to its limit (16 MiB, PRAGMA
// cache_size in the store's open), allocator slack.
constexpr double kRssGrowthMiB = 24;
// Under AddressSanitizer freed memory is held back on purpose (its quarantine, 256 MiB), so the
// long process's memory says nothing about ours there: it is printed, not held to the bound.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRssMeaningful = false;
#else
constexpr bool kRssMeaningful = true;
#endif

double MiB(double bytes) { return bytes / (1024.0 * 1024.0); }

double FileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
}

// The resident memory of a process's own, in bytes, from /proc: pages of mapped files (the unit's
// trace, of a size fixed when it was made, and the libraries) are the files', not the process's.
double RssBytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (in >> word)
        if (word == "RssAnon:") {
            double kb = 0;
            in >> kb;
            return kb * 1024;
        }
    return 0;
}

// Records the unit's trace holds now, read as the console reads them.
long long TraceRows() { return static_cast<long long>(nv::trace_tail(1000000).size()); }

struct Figures {
    double seconds, storeBytes, rssBytes;
    long long traceRows;
    unsigned shortRuns;
};

void Print(const char* when, const Figures& f) {
    std::printf("soak %-5s %7.1f s  store %8.2f MiB  trace rows %9lld  long process RSS %7.2f MiB  short runs %u\n",
                when, f.seconds, MiB(f.storeBytes), f.traceRows, MiB(f.rssBytes), f.shortRuns);
    std::fflush(stdout);
}

class SoakTest : public nvtest::UnitTest {};

TEST_F(SoakTest, StoreAndMemoryStayWithinTheirBounds) {
    const char* env = std::getenv("NORVANE_SOAK_SECONDS");
    const double seconds = env ? std::atof(env) : 10.0;
    const std::string db = dir_ + "/terminal.db";
    // This process has the unit open too; it lets go, so only the soak's processes write it (it
    // reads the trace's count for the figures).
    nv::platform_reset();

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    auto figures = [&](pid_t pid, unsigned runs) {
        return Figures{elapsed(), FileBytes(db) + FileBytes(db + "-wal") + FileBytes(dir_ + "/terminal.trace"), RssBytes(pid),
                       TraceRows(), runs};
    };

    // The long one runs a little past the soak, so that its memory is read while it still works.
    nvrel::Child longOne("reliability_soak_worker", {"0", std::to_string(seconds + 2)});
    std::atomic<unsigned> passes{0};
    std::string longDone;
    std::thread reader([&] {
        std::string line;
        while (longOne.read_line(line)) {
            if (line.rfind("pass ", 0) == 0)
                passes = static_cast<unsigned>(std::stoul(line.substr(5)));
            else
                longDone += line + "\n";
        }
    });
    while (passes.load() == 0 && elapsed() < seconds + 60) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(passes.load(), 0u) << "the long process made no pass:\n" << longDone;
    Figures first = figures(longOne.pid(), 0);
    Print("start", first);

    unsigned runs = 0, failedRuns = 0;
    std::string shortProblems;
    double nextPrint = 60;
    while (elapsed() < seconds) {
        auto r = nvrel::run_program("reliability_soak_worker", {std::to_string(1 + runs), "0"});
        ++runs;
        if (r.status != 0 && ++failedRuns <= 5) shortProblems += r.output;
        if (elapsed() >= nextPrint) {
            Print("now", figures(longOne.pid(), runs));
            nextPrint += 60;
        }
    }
    Figures last = figures(longOne.pid(), runs);
    reader.join();  // the long one ends by itself a few seconds later
    Print("end", last);
    std::printf("soak: %u passes of the long process (%s), %u short runs, %u failed\n", passes.load(),
                longDone.empty() ? "no summary" : longDone.substr(0, longDone.find('\n')).c_str(), runs, failedRuns);

    EXPECT_EQ(failedRuns, 0u) << shortProblems;
    EXPECT_NE(longDone.find("failures=0"), std::string::npos) << longDone;
    EXPECT_GT(runs, 0u);
    EXPECT_LE(MiB(last.storeBytes), kStoreMiB) << "the store grew past its bound";
    if (kRssMeaningful) {
        EXPECT_LE(MiB(last.rssBytes - first.rssBytes), kRssGrowthMiB) << "the long process's memory grew past its bound";
    }
}

}  // namespace
