// The store's log while one process writes without a pause and two others export the key it
// writes into over and over, the exports overlapping each other: some reader always holds the
// store, so no passive checkpoint ever finds a moment to start the log over. The writer cuts
// the log back itself once it passes its bound, so the log stays within the bound (and one
// transaction more) however long the readers keep at it. The largest size seen is printed.
//   NORVANE_LOG_SOAK_SECONDS   how long (default 8)
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "unit_fixture.h"

namespace {

// The log's bound (the store's own, 16 MiB), and what one more of the writer's transactions
// and the log's header may add to it before the writer cuts it back.
constexpr int64_t kLogBound = 16 * 1024 * 1024;
constexpr int64_t kSlack = 256 * 1024;

class LogBound : public nvtest::UnitTest {};

TEST_F(LogBound, OverlappingExportsKeepTheLogWithinItsBound) {
    int seconds = 8;
    if (const char* s = std::getenv("NORVANE_LOG_SOAK_SECONDS"); s && std::atoi(s) > 0) seconds = std::atoi(s);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const std::string wal = dir_ + "/terminal.db-wal";

    nvrel::Child writer("reliability_writer", {"Software\\LogSoak"});
    std::atomic<uint32_t> written{0};
    std::thread lines([&] {
        std::string line;
        while (writer.read_line(line))
            if (!line.empty() && line[0] >= '0' && line[0] <= '9') written = static_cast<uint32_t>(std::stoul(line));
    });
    // The exports begin once the key is there.
    for (int i = 0; i < 2000 && written == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(written.load(), 0u) << "the writer wrote nothing";
    std::atomic<int> exports{0}, failedExports{0};
    std::mutex failureMutex;
    std::string firstFailure;
    std::vector<std::thread> exporters;
    for (int i = 0; i < 2; ++i)
        exporters.emplace_back([&, i] {
            const std::string file = dir_ + "/../soak-export-" + std::to_string(i) + ".reg";
            while (std::chrono::steady_clock::now() < until) {
                auto r = nvrel::run_program("norvane-terminal", {"reg", "export", "HKLM\\Software\\LogSoak", file});
                ++(r.status == 0 ? exports : failedExports);
                if (r.status != 0) {
                    std::lock_guard lock(failureMutex);
                    if (firstFailure.empty()) firstFailure = r.output;
                }
            }
            std::remove(file.c_str());
        });
    int64_t largest = 0;
    while (std::chrono::steady_clock::now() < until) {
        struct stat st {};
        if (::stat(wal.c_str(), &st) == 0) largest = std::max<int64_t>(largest, st.st_size);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& t : exporters) t.join();
    int status = writer.kill_and_wait();
    lines.join();
    std::printf("log: largest %.1f MiB (bound %.0f MiB) over %d s; %u values written, %d exports, %d failed\n",
                largest / 1048576.0, kLogBound / 1048576.0, seconds, written.load(), exports.load(),
                failedExports.load());
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own (a call failed), status " << status;
    EXPECT_GT(written.load(), 0u);
    EXPECT_GT(exports.load(), 1);
    EXPECT_EQ(failedExports.load(), 0) << firstFailure;
    EXPECT_LE(largest, kLogBound + kSlack);
}

}  // namespace
