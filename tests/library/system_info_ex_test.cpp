// The extended system information record, called as applications call it: norvane.dll loaded
// through the platform loader, each export looked up by name. The 880 bytes go through the
// control driver whole and unchanged both ways; a failed read leaves the caller's record as it
// was; the driver is opened and closed on every path that opens it.
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library_fixture.h"
#include "norvane/system_info_ex.h"

namespace {

using nlohmann::json;

constexpr size_t kSize = sizeof(SYSTEM_INFO_EX);
constexpr size_t kGuardSize = 16;
constexpr BYTE kGuard = 0xA5;

const std::string kOpen = R"(CreateFileW("MIS1:", 0xC0000000, 3, null, 3, 0, null) = 0x104)";
const std::string kOpenFails = R"(CreateFileW("MIS1:", 0xC0000000, 3, null, 3, 0, null) = INVALID_HANDLE_VALUE)";
const std::string kClose = "CloseHandle(0x104) = 1";

// A record with guard bytes on both sides, so that a write past either end shows.
struct Guarded {
    std::vector<BYTE> bytes = std::vector<BYTE>(kGuardSize + kSize + kGuardSize, kGuard);
    SYSTEM_INFO_EX* record() { return reinterpret_cast<SYSTEM_INFO_EX*>(bytes.data() + kGuardSize); }
    BYTE* body() { return bytes.data() + kGuardSize; }
    bool guardsIntact() const {
        for (size_t i = 0; i < kGuardSize; ++i)
            if (bytes[i] != kGuard || bytes[kGuardSize + kSize + i] != kGuard) return false;
        return true;
    }
    // Every byte of the record a value of its offset, so that a moved or dropped byte shows.
    void fillPattern(BYTE seed) {
        for (size_t i = 0; i < kSize; ++i) body()[i] = static_cast<BYTE>(seed + i * 7);
    }
    std::vector<BYTE> contents() { return std::vector<BYTE>(body(), body() + kSize); }
};

class SystemInfoExTest : public nvtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (HasFatalFailure()) return;
        get_ = Find<decltype(::GetSystemInfoEx)>("GetSystemInfoEx");
        set_ = Find<decltype(::SetSystemInfoEx)>("SetSystemInfoEx");
        ASSERT_TRUE(get_ && set_);
        Mark();
    }
    // The record as the driver holds it, read straight from the driver.
    std::vector<BYTE> DriverRecord() {
        std::vector<BYTE> rec(kSize, 0);
        HANDLE d = CreateFileW(u"MIS1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(d, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(DeviceIoControl(d, 0xFFFF20B0, nullptr, 0, rec.data(), kSize, nullptr, nullptr));
        CloseHandle(d);
        Mark();
        return rec;
    }

    BOOL (*get_)(SYSTEM_INFO_EX*) = nullptr;
    BOOL (*set_)(const SYSTEM_INFO_EX*) = nullptr;
};

TEST_F(SystemInfoExTest, GetCopiesTheDriversWholeRecord) {
    std::vector<BYTE> driver = DriverRecord();
    Guarded g;
    g.fillPattern(3);
    EXPECT_EQ(get_(g.record()), TRUE);
    EXPECT_TRUE(g.guardsIntact());
    EXPECT_EQ(g.contents(), driver);
    // The default unit's record, read through the fields.
    const SYSTEM_INFO_EX& r = *g.record();
    EXPECT_EQ(r.osBuildYear, 2009u);
    EXPECT_EQ(r.osBuildMonth, 11u);
    EXPECT_EQ(r.osBuildDay, 5u);
    EXPECT_EQ(r.bootBuildDay, 3u);
    EXPECT_EQ(std::vector<int>(r.hardwareRevision, r.hardwareRevision + 3), (std::vector<int>{1, 3, 0}));
    EXPECT_STREQ(r.text[SIEX_MAJOR_VERSION], "5.00");
    EXPECT_STREQ(r.text[SIEX_MODEL_NUMBER], "NV7200");
    EXPECT_STREQ(r.text[SIEX_WWAN_TYPE], "NONE");
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(), {kOpen, "DeviceIoControl(0x104, 0xFFFF20B0, null, 0, [880: *], 880, null, null) = 1", kClose}));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

// A refused request leaves every byte of the caller's record as it was: the driver wrote into
// a buffer of the library's own, not into the caller's.
TEST_F(SystemInfoExTest, GetWhoseRequestFailsLeavesTheRecordAsItWas) {
    nv::fault_add("ioctl", "0xFFFF20B0", -1, ERROR_ACCESS_DENIED);
    Mark();
    Guarded g;
    g.fillPattern(11);
    std::vector<BYTE> before = g.contents();
    EXPECT_EQ(get_(g.record()), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));  // the request's, kept by the close
    EXPECT_EQ(g.contents(), before);
    EXPECT_TRUE(g.guardsIntact());
    auto calls = Calls();
    EXPECT_TRUE(nvtest::TraceMatches(calls, {kOpen, "DeviceIoControl(0x104, 0xFFFF20B0, null, 0, *, 880, null, null) = 0",
                                             kClose}));
    char callers[32];
    std::snprintf(callers, sizeof callers, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g.record())));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].find(std::string(", ") + callers + ", 880"), std::string::npos) << calls[1];
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

// Sends exactly 880 bytes, the driver's trailing 489 included, and changes none of them: what
// comes back is what went in.
TEST_F(SystemInfoExTest, SetSendsTheWholeRecordUnchanged) {
    Guarded in;
    ASSERT_EQ(get_(in.record()), TRUE);
    SYSTEM_INFO_EX& r = *in.record();
    r.osBuildYear = 2024;
    r.hardwareRevision[0] = 255;
    std::strcpy(r.text[SIEX_MANUFACTURE], "ACME");
    for (size_t i = 0; i < sizeof r.driverData; ++i) r.driverData[i] = static_cast<BYTE>(0x80 + i * 13);
    std::vector<BYTE> sent = in.contents();
    Mark();

    EXPECT_EQ(set_(in.record()), TRUE);
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(), {kOpen, "DeviceIoControl(0x104, 0xFFFF20B4, [880: *], 880, null, 0, null, null) = 1", kClose}));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    EXPECT_EQ(in.contents(), sent);  // the caller's record is only read
    EXPECT_TRUE(in.guardsIntact());
    EXPECT_EQ(DriverRecord(), sent);

    Guarded out;
    ASSERT_EQ(get_(out.record()), TRUE);
    EXPECT_EQ(out.contents(), sent);
    EXPECT_EQ(Status()["driver"]["systemInfoEx"]["texts"][SIEX_MANUFACTURE], "ACME");
}

// A text field of 19 characters ends with its zero in its 20th byte; the next field begins
// right after it.
TEST_F(SystemInfoExTest, NineteenCharacterFieldKeepsItsZeroInTheTwentiethByte) {
    Guarded in;
    ASSERT_EQ(get_(in.record()), TRUE);
    const char serial[] = "NV72A0911030017-XYZ";  // 19 characters
    static_assert(sizeof serial == 20);
    std::memcpy(in.record()->text[SIEX_SERIAL_NUMBER], serial, sizeof serial);
    ASSERT_EQ(set_(in.record()), TRUE);

    Guarded out;
    out.fillPattern(0x41);
    ASSERT_EQ(get_(out.record()), TRUE);
    const BYTE* field = out.body() + norvane::system_info_ex::text_at(SIEX_SERIAL_NUMBER);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(field), 19), serial);
    EXPECT_EQ(field[19], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(field + 20), "NV7200-1B2W-00");  // the part number
    auto texts = Status()["driver"]["systemInfoEx"]["texts"];
    EXPECT_EQ(texts[SIEX_SERIAL_NUMBER], serial);
    EXPECT_EQ(texts[SIEX_PART_NUMBER], "NV7200-1B2W-00");
}

TEST_F(SystemInfoExTest, SetWhoseRequestFailsKeepsTheDriversRecord) {
    std::vector<BYTE> driver = DriverRecord();
    nv::fault_add("ioctl", "0xFFFF20B4", -1, ERROR_ACCESS_DENIED);
    Mark();
    Guarded in;
    in.fillPattern(5);
    EXPECT_EQ(set_(in.record()), FALSE);
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(), {kOpen, "DeviceIoControl(0x104, 0xFFFF20B4, [880: *], 880, null, 0, null, null) = 0", kClose}));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    nv::fault_clear();
    EXPECT_EQ(DriverRecord(), driver);
}

TEST_F(SystemInfoExTest, NullRecordIsRefusedWithoutOpeningTheDriver) {
    EXPECT_EQ(get_(nullptr), FALSE);
    EXPECT_EQ(set_(nullptr), FALSE);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

TEST_F(SystemInfoExTest, DriverAbsentFailsBothWays) {
    nv::fault_add("driver", "MIS1:", -1, 0);
    Mark();
    Guarded g;
    g.fillPattern(9);
    std::vector<BYTE> before = g.contents();
    EXPECT_EQ(get_(g.record()), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(g.contents(), before);
    EXPECT_TRUE(g.guardsIntact());
    EXPECT_EQ(set_(g.record()), FALSE);
    EXPECT_TRUE(nvtest::TraceMatches(Calls(), {kOpenFails, kOpenFails}));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

}  // namespace
