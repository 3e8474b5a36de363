// Writers killed while others write: three writers stream values into the unit at once, each
// under a key of its own, and one of them at a time is killed with SIGKILL at a random moment
// and replaced by a fresh one under a new key. After every kill the store passes SQLite's
// integrity check; at the end every value a writer acknowledged (its flush had returned) is on
// the unit, whole. The figures are printed: kills, acknowledged writes, lost, integrity checks.
//   NORVANE_KILLS   how many kills (default 12: the test suite's run; scripts/reliability runs more)
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crash_value.h"
#include "integrity.h"
#include "process.h"
#include "unit_fixture.h"

namespace {

// One writer process and what it has acknowledged so far: a reader thread takes its lines as
// they come, so the writer never waits on a full pipe.
struct Writer {
    std::string key;
    std::unique_ptr<nvrel::Child> child;
    std::atomic<uint32_t> acknowledged{0};
    std::thread reader;

    // Each writer writes at most kValues values and then holds the unit until it is killed, so
    // that the store, and with it each integrity check, stays the same size however many kills.
    static constexpr const char* kValues = "300";
    explicit Writer(std::string k)
        : key(std::move(k)), child(new nvrel::Child("reliability_writer", {key, kValues})) {
        reader = std::thread([this] {
            std::string line;
            while (child->read_line(line))
                if (!line.empty() && line[0] >= '0' && line[0] <= '9')
                    acknowledged = static_cast<uint32_t>(std::stoul(line));
        });
    }
    ~Writer() {
        if (reader.joinable()) Kill();
    }
    // Kills the writer; returns the wait status once its last lines are read.
    int Kill() {
        int status = child->kill_and_wait();
        reader.join();
        return status;
    }
};

// Values 1..acknowledged of the key that are missing or not whole, read afresh from the unit.
unsigned Lost(const std::string& keyPath, uint32_t acknowledged, std::string& problem) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, nv::utf16(keyPath).c_str(), 0, 0x20019, &key) != ERROR_SUCCESS) {
        if (acknowledged) problem = keyPath + " is not on the unit";
        return acknowledged;
    }
    unsigned lost = 0;
    for (uint32_t n = 1; n <= acknowledged; ++n) {
        std::vector<uint8_t> data(512);
        DWORD cb = static_cast<DWORD>(data.size()), type = 0;
        LONG rc = RegQueryValueExW(key, nv::utf16(nvrel::crash_value_name(n)).c_str(), nullptr, &type, data.data(), &cb);
        data.resize(rc == ERROR_SUCCESS ? cb : 0);
        if (rc != ERROR_SUCCESS || type != REG_BINARY || data != nvrel::crash_value_bytes(n)) {
            if (!lost) problem = keyPath + "\\" + nvrel::crash_value_name(n) + ": error " + std::to_string(rc);
            ++lost;
        }
    }
    RegCloseKey(key);
    return lost;
}

class KillTest : public nvtest::UnitTest {};

TEST_F(KillTest, WritersKilledAmongOthersLoseNothingAcknowledged) {
    const char* env = std::getenv("NORVANE_KILLS");
    const unsigned kills = env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 12;
    const std::string db = dir_ + "/terminal.db";
    std::mt19937 random(20261214);

    constexpr unsigned kWriters = 3;
    unsigned generation = 0;
    auto start = [&](unsigned slot) {
        return std::make_unique<Writer>("Software\\Kill\\W" + std::to_string(slot) + "G" + std::to_string(generation++));
    };
    std::vector<std::unique_ptr<Writer>> writers;
    for (unsigned w = 0; w < kWriters; ++w) writers.push_back(start(w));

    // Every finished writer: its key and what it acknowledged.
    std::vector<std::pair<std::string, uint32_t>> finished;
    unsigned badIntegrity = 0, notKilled = 0;
    std::string firstBad;
    for (unsigned k = 0; k < kills; ++k) {
        unsigned slot = k % kWriters;
        Writer& w = *writers[slot];
        // A random moment: after 1 to 40 more values of this writer, and then up to 3 ms on.
        uint32_t until = std::min<uint32_t>(w.acknowledged.load() + 1 + random() % 40, 300);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (w.acknowledged.load() < until && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        int status = w.Kill();
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) ++notKilled;
        finished.emplace_back(w.key, w.acknowledged.load());
        // The others go on writing while the store is checked.
        std::string integrity = nvrel::IntegrityCheck(db);
        if (integrity != "ok" && ++badIntegrity == 1) firstBad = "after kill " + std::to_string(k + 1) + ": " + integrity;
        writers[slot] = start(slot);
    }
    for (auto& w : writers) {
        int status = w->Kill();
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) ++notKilled;
        finished.emplace_back(w->key, w->acknowledged.load());
    }
    std::string integrity = nvrel::IntegrityCheck(db);
    if (integrity != "ok" && ++badIntegrity == 1) firstBad = "at the end: " + integrity;

    // This process opens the unit afresh, as the next program on the unit would.
    nv::platform_reset();
    unsigned long long acknowledged = 0, lost = 0;
    std::string problem;
    for (auto& [key, acked] : finished) {
        acknowledged += acked;
        lost += Lost(key, acked, problem);
    }
    std::printf("kills: %u (%u writers at a time, %zu writers in all), acknowledged writes: %llu, lost: %llu, "
                "integrity checks: %u, failed: %u\n",
                kills + kWriters, kWriters, finished.size(), acknowledged, lost, kills + 1, badIntegrity);
    EXPECT_EQ(notKilled, 0u) << "a writer stopped before it was killed (a failed call)";
    EXPECT_EQ(badIntegrity, 0u) << firstBad;
    EXPECT_EQ(lost, 0u) << problem;
    EXPECT_GT(acknowledged, 0u);
}

}  // namespace
