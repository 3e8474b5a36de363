// A writer killed with SIGKILL in the middle of its stream of writes and flushes: the store file
// passes SQLite's integrity check as the writer left it, the unit opens again, and every value
// whose flush had returned before the kill is there, whole, and so is its call's trace record.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crash_value.h"
#include "integrity.h"
#include "process.h"
#include "unit_fixture.h"

namespace {

// When the writer is killed: after this many values have been reported flushed, and then after
// this many more microseconds, so the kill falls at a different step of the stream each time.
struct Moment {
    unsigned reports;
    unsigned delayUs;
};

class CrashTest : public nvtest::UnitTest {};

TEST_F(CrashTest, KilledWriterLosesNothingFlushed) {
    const Moment moments[] = {{1, 0}, {30, 250}, {120, 0}, {250, 1700}, {400, 90}};
    int round = 0;
    for (const Moment& m : moments) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string keyPath = "Software\\Crash\\R" + std::to_string(round++);

        nvrel::Child writer("reliability_writer", {keyPath});
        std::string line;
        uint32_t reported = 0;
        while (reported < m.reports && writer.read_line(line)) reported = static_cast<uint32_t>(std::stoul(line));
        ASSERT_EQ(reported, m.reports) << "the writer stopped early";
        if (m.delayUs) ::usleep(m.delayUs);
        int status = writer.kill_and_wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
        // Lines still in the pipe were written, and so flushed, before the kill too.
        while (writer.read_line(line)) reported = static_cast<uint32_t>(std::stoul(line));

        EXPECT_EQ(nvrel::IntegrityCheck(dir_ + "/terminal.db"), "ok");
        // The trace holds every call the writer finished: a record is on the unit when its call
        // returns, so each flush reported before the kill is there, and the kill broke no record.
        unsigned flushes = 0;
        for (auto& r : nv::trace_tail(1000000))
            if (r.pid == writer.pid() && r.op == "RegFlushKey") {
                ++flushes;
                EXPECT_EQ(r.line(), "RegFlushKey(HKEY_LOCAL_MACHINE) = 0");
            }
        EXPECT_GE(flushes, reported);
        EXPECT_LE(flushes, reported + 1);

        // This process opens the unit afresh, as the next program on the unit would.
        nv::platform_reset();
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nv::utf16(keyPath).c_str(), 0, 0x20019, &key), ERROR_SUCCESS);
        DWORD last = 0, size = 4, type = 0;
        ASSERT_EQ(RegQueryValueExW(key, u"Last", nullptr, &type, reinterpret_cast<BYTE*>(&last), &size),
                  ERROR_SUCCESS);
        // The kill may fall after a write and before its report, never the other way round.
        EXPECT_GE(last, reported);
        EXPECT_LE(last, reported + 1);
        // Every value up to the last one the unit says was written is there whole.
        unsigned missing = 0;
        for (uint32_t n = 1; n <= last; ++n) {
            std::vector<uint8_t> data(512);
            DWORD cb = static_cast<DWORD>(data.size());
            LONG rc = RegQueryValueExW(key, nv::utf16(nvrel::crash_value_name(n)).c_str(), nullptr, &type,
                                       data.data(), &cb);
            data.resize(rc == ERROR_SUCCESS ? cb : 0);
            if (rc != ERROR_SUCCESS || type != REG_BINARY || data != nvrel::crash_value_bytes(n)) ++missing;
        }
        EXPECT_EQ(missing, 0u) << "of " << last << " values";
        RegCloseKey(key);

        // The unit goes on working: a write and a flush, and its state reads whole.
        HKEY after = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Crash\\After", 0, nullptr, 0, 0xF003F, nullptr,
                                  &after, nullptr),
                  ERROR_SUCCESS);
        DWORD one = 1;
        EXPECT_EQ(RegSetValueExW(after, u"Round", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
                  ERROR_SUCCESS);
        RegCloseKey(after);
        EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
        EXPECT_NO_THROW({
            auto status = nlohmann::json::parse(nv::unit_status_json());
            static_cast<void>(status);
        });
        EXPECT_EQ(OpenObjects(), std::vector<std::string>{});

        std::printf("crash: round %d killed after %u values reported flushed, %u on the unit, none missing: %s\n",
                    round - 1, reported, last, missing ? "no" : "yes");
    }
}

}  // namespace
