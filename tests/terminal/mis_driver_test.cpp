// The control driver "MIS1:" as the platform reaches it: thirteen request codes, each with its
// exact buffer sizes, the state each one sets or reads, the refusals that change nothing, and
// the faults that make it absent or fail a request.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "norvane/system_info_ex.h"
#include "unit_fixture.h"

namespace {

using nlohmann::json;

namespace layout = norvane::system_info_ex;
constexpr DWORD kRecordSize = layout::kSize;
constexpr DWORD kSentinel = 0xdeadbeef;
constexpr BYTE kGuard = 0xA5;

class MisDriverTest : public nvtest::UnitTest {
protected:
    void SetUp() override {
        UnitTest::SetUp();
        driver_ = Open();
        ASSERT_NE(driver_, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    }
    void TearDown() override {
        if (driver_ != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(driver_));
        }
        UnitTest::TearDown();
    }
    static HANDLE Open() {
        return CreateFileW(u"MIS1:", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    BOOL Send(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
              DWORD* returned = nullptr) {
        return DeviceIoControl(driver_, code, const_cast<void*>(in), inSize, out, outSize,
                               returned, nullptr);
    }
    BOOL SendDword(DWORD code, DWORD v) { return Send(code, &v, 4, nullptr, 0); }
    static json Status() { return json::parse(nv::unit_status_json()); }
    std::vector<BYTE> GetRecord() {
        std::vector<BYTE> rec(kRecordSize, 0);
        EXPECT_TRUE(Send(0xFFFF20B0, nullptr, 0, rec.data(), kRecordSize));
        return rec;
    }

    HANDLE driver_ = INVALID_HANDLE_VALUE;
};

// One request with its exact sizes: what it sends, and where its effect shows in the unit's
// status (a JSON pointer and the value it must have afterwards).
struct Request {
    const char* label;
    DWORD code;
    DWORD inSize;
    DWORD outSize;
    DWORD value;              // the DWORD sent when inSize is 4
    DWORD before;             // a request sent first to move the state away from the expected one
    const char* statusPath;   // where the state shows; null for a request that only reads
    json expected;
};

void PrintTo(const Request& r, std::ostream* os) { *os << r.label; }

constexpr DWORD kNone = 0;

const Request kRequests[] = {
    {"WlanPower", 0xFFFF2000, 4, 0, 1, kNone, "/driver/wlanPower", true},
    {"BtPower", 0xFFFF2008, 4, 0, 1, kNone, "/driver/btPower", true},
    {"VibratorPower", 0xFFFF2010, 4, 0, 1, kNone, "/driver/vibratorPower", true},
    {"ScanLed", 0xFFFF2014, 4, 0, 13, kNone, "/driver/led/lastValue", 13},
    {"ScannerPower", 0xFFFF2018, 4, 0, 1, kNone, "/driver/scannerPower", true},
    {"PowerButton", 0xFFFF2020, 4, 0, 0, kNone, "/driver/powerButton", false},
    {"GetIpmMode", 0xFFFF2054, 0, 4, 0, kNone, nullptr, nullptr},
    {"SetIpmMode", 0xFFFF2058, 4, 0, 3, kNone, "/driver/ipmMode", 3},
    {"GetSystemInfoEx", 0xFFFF20B0, 0, kRecordSize, 0, kNone, nullptr, nullptr},
    {"SetSystemInfoEx", 0xFFFF20B4, kRecordSize, 0, 0, kNone, "/driver/systemInfoEx/texts/0",
     "RECORD"},
    {"TouchEnable", 0xFFFF20D4, 0, 0, 0, 0xFFFF20D8, "/driver/touchPanel", true},
    {"TouchDisable", 0xFFFF20D8, 0, 0, 0, kNone, "/driver/touchPanel", false},
    {"VibratorTimed", 0xFFFF20E0, 4, 4, 3, kNone, "/driver/vibratorTimed",
     {{"count", 1}, {"lastDuration", 3}}},
};

// Input for a request: the DWORD, or an 880-byte record whose first text reads "RECORD".
std::vector<BYTE> InputFor(const Request& r, size_t size) {
    std::vector<BYTE> in(std::max<size_t>(size, 4) + 16, 0);
    if (r.inSize == 4) std::memcpy(in.data(), &r.value, 4);
    if (r.inSize == kRecordSize) std::memcpy(in.data() + layout::text_at(0), "RECORD", 6);
    return in;
}

class MisRequest : public MisDriverTest, public ::testing::WithParamInterface<Request> {};

TEST_P(MisRequest, ExactSizesSucceedAndSetTheState) {
    const Request& r = GetParam();
    if (r.before) {
        ASSERT_TRUE(Send(r.before, nullptr, 0, nullptr, 0));
    }
    auto in = InputFor(r, r.inSize);
    std::vector<BYTE> out(r.outSize + 16, kGuard);
    DWORD returned = kSentinel;
    ASSERT_TRUE(Send(r.code, r.inSize ? in.data() : nullptr, r.inSize,
                     r.outSize ? out.data() : nullptr, r.outSize, &returned))
        << "error " << GetLastError();
    EXPECT_EQ(returned, r.outSize);
    // Nothing is written past the output's size.
    for (size_t i = r.outSize; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << "byte " << i;
    if (r.statusPath) {
        EXPECT_EQ(Status().at(json::json_pointer(r.statusPath)), r.expected);
    }
}

// A wrong input size, a wrong output size, or a null buffer with a non-zero size: refused with
// ERROR_INVALID_PARAMETER, the unit's state and the caller's output as they were.
TEST_P(MisRequest, WrongSizesAndNullBuffersChangeNothing) {
    const Request& r = GetParam();
    struct Variant {
        std::string label;
        DWORD inSize;
        DWORD outSize;
        bool nullIn;
        bool nullOut;
    };
    std::vector<Variant> variants = {
        {"input one DWORD larger", r.inSize + 4, r.outSize, false, false},
        {"output one DWORD larger", r.inSize, r.outSize + 4, false, false},
    };
    if (r.inSize) {
        variants.push_back({"input one byte short", r.inSize - 1, r.outSize, false, false});
        variants.push_back({"input null with its size", r.inSize, r.outSize, true, false});
    }
    if (r.outSize) {
        variants.push_back({"output one byte short", r.inSize, r.outSize - 1, false, false});
        variants.push_back({"output null with its size", r.inSize, r.outSize, false, true});
    }
    if (r.inSize == 0 && r.outSize == 0)
        variants.push_back({"input null with a size", 4, 0, true, false});
    const std::string before = nv::unit_status_json();
    for (auto& v : variants) {
        SCOPED_TRACE(v.label);
        auto in = InputFor(r, v.inSize);
        std::vector<BYTE> out(r.outSize + 16, kGuard);
        DWORD returned = kSentinel;
        SetLastError(0);
        EXPECT_FALSE(Send(r.code, v.nullIn ? nullptr : in.data(), v.inSize,
                          v.nullOut ? nullptr : out.data(), v.outSize, &returned));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(returned, kSentinel);
        EXPECT_EQ(out, std::vector<BYTE>(r.outSize + 16, kGuard));
        EXPECT_EQ(nv::unit_status_json(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, MisRequest, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(MisDriverTest, ReadsBackWhatWasSet) {
    DWORD mode = kSentinel;
    ASSERT_TRUE(Send(0xFFFF2054, nullptr, 0, &mode, 4));
    EXPECT_EQ(mode, 2u);  // the default profile's mode
    ASSERT_TRUE(SendDword(0xFFFF2058, 0));
    ASSERT_TRUE(Send(0xFFFF2054, nullptr, 0, &mode, 4));
    EXPECT_EQ(mode, 0u);

    // A second handle sees the same driver state.
    HANDLE other = Open();
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    mode = kSentinel;
    EXPECT_TRUE(DeviceIoControl(other, 0xFFFF2054, nullptr, 0, &mode, 4, nullptr, nullptr));
    EXPECT_EQ(mode, 0u);
    EXPECT_TRUE(CloseHandle(other));
}

TEST_F(MisDriverTest, LedValuesLightTheirColour) {
    struct Row {
        DWORD value;
        const char* colour;
        bool lit;
    };
    const Row rows[] = {{8, "blue", false},  {9, "blue", true},   {10, "red", false},
                        {11, "red", true},   {12, "green", false}, {13, "green", true}};
    for (auto& row : rows) {
        SCOPED_TRACE(row.value);
        ASSERT_TRUE(SendDword(0xFFFF2014, row.value));
        auto led = Status()["driver"]["led"];
        EXPECT_EQ(led["lastValue"], row.value);
        EXPECT_EQ(led[row.colour], row.lit);
    }
}

// Values the driver itself refuses; what it accepts beyond the usual ones it keeps.
TEST_F(MisDriverTest, ValuesTheDriverDecides) {
    struct Row {
        const char* label;
        DWORD code;
        DWORD value;
        BOOL ok;
    };
    const Row rows[] = {
        {"LED below 8", 0xFFFF2014, 7, FALSE},
        {"LED above 13", 0xFFFF2014, 14, FALSE},
        {"IPM mode 4", 0xFFFF2058, 4, FALSE},
        {"WLAN power 5", 0xFFFF2000, 5, TRUE},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string before = nv::unit_status_json();
        SetLastError(0);
        EXPECT_EQ(SendDword(row.code, row.value), row.ok);
        if (!row.ok) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            EXPECT_EQ(nv::unit_status_json(), before);
        }
    }
    EXPECT_EQ(Status()["driver"]["wlanPower"], true);
}

TEST_F(MisDriverTest, UnknownCodesFailWithNotSupported) {
    const DWORD codes[] = {0xFFFF2004, 0xFFFF2024, 0xFFFF20DC, 0xFFFF20E4, 0x00002000, 0};
    const std::string before = nv::unit_status_json();
    for (DWORD code : codes) {
        SCOPED_TRACE(code);
        DWORD v = 1;
        SetLastError(0);
        EXPECT_FALSE(Send(code, &v, 4, nullptr, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    }
    EXPECT_EQ(nv::unit_status_json(), before);
}

// The 880-byte record: the profile's record comes back whole, including the driver's own
// trailing 489 bytes, and a record set is read back byte for byte and kept by the unit.
TEST_F(MisDriverTest, SystemInfoRecordRoundTrip) {
    auto rec = GetRecord();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data() + layout::text_at(0))), "5.00");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data() + layout::text_at(16))), "NONE");
    for (size_t i = layout::kDriverDataAt; i < kRecordSize; ++i)
        ASSERT_EQ(rec[i], static_cast<BYTE>(i * 7 + 3)) << "byte " << i;

    std::vector<BYTE> mine(kRecordSize);
    for (size_t i = 0; i < kRecordSize; ++i) mine[i] = static_cast<BYTE>(i * 13 + 5);
    ASSERT_TRUE(Send(0xFFFF20B4, mine.data(), kRecordSize, nullptr, 0));
    EXPECT_EQ(GetRecord(), mine);

    // A set of the wrong size leaves the record as it was.
    std::vector<BYTE> other(kRecordSize + 1, 0x11);
    EXPECT_FALSE(Send(0xFFFF20B4, other.data(), kRecordSize + 1, nullptr, 0));
    EXPECT_EQ(GetRecord(), mine);

    // Kept by the unit, not by this handle or process connection.
    EXPECT_TRUE(CloseHandle(driver_));
    nv::platform_reset();
    driver_ = Open();
    ASSERT_NE(driver_, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetRecord(), mine);
}

// The text fields hold 8-bit characters; the status shows them as the characters of those
// codes, and stays readable whatever bytes were written.
TEST_F(MisDriverTest, StatusShowsEightBitTextFields) {
    auto rec = GetRecord();
    std::memcpy(rec.data() + layout::text_at(8), "N\xE9V\0", 4);
    for (int i = 0; i < 19; ++i) rec[layout::text_at(9) + i] = static_cast<BYTE>(0x80 + i);
    rec[layout::text_at(9) + 19] = 0;
    ASSERT_TRUE(Send(0xFFFF20B4, rec.data(), kRecordSize, nullptr, 0));

    json texts;
    ASSERT_NO_THROW(texts = Status()["driver"]["systemInfoEx"]["texts"]);
    EXPECT_EQ(texts[8], "N\u00e9V");
    std::u16string high;
    for (int i = 0; i < 19; ++i) high.push_back(static_cast<char16_t>(0x80 + i));
    EXPECT_EQ(texts[9], nv::utf8(high));
    EXPECT_EQ(texts[7], "NV7200");  // the fields around them as they were
}

TEST_F(MisDriverTest, OpeningByName) {
    struct Row {
        const char* label;
        const char16_t* name;
        DWORD disposition;
        DWORD error;  // 0: opens
    };
    const Row rows[] = {
        {"exact name", u"MIS1:", OPEN_EXISTING, 0},
        {"any case", u"mis1:", OPEN_EXISTING, 0},
        {"no such driver", u"MIS2:", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"not a driver name", u"MIS1", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"created, not opened", u"MIS1:", CREATE_ALWAYS, ERROR_FILE_NOT_FOUND},
        {"no name", nullptr, OPEN_EXISTING, ERROR_INVALID_PARAMETER},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        HANDLE h = CreateFileW(row.name, GENERIC_READ | GENERIC_WRITE, 3, nullptr,
                               row.disposition, 0, nullptr);
        if (row.error == 0) {
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            EXPECT_NE(h, driver_);
            EXPECT_TRUE(CloseHandle(h));
        } else {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), row.error);
        }
    }
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{"device MIS1:"});
}

TEST_F(MisDriverTest, ClosedAndUnknownHandles) {
    HANDLE h = Open();
    ASSERT_TRUE(CloseHandle(h));
    DWORD v = 1;
    const HANDLE bad[] = {h, nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x7777)};
    for (HANDLE b : bad) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(b));
        EXPECT_FALSE(DeviceIoControl(b, 0xFFFF2000, &v, 4, nullptr, 0, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(CloseHandle(b));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_EQ(Status()["driver"]["wlanPower"], false);
}

// Faults: how many times each strikes, with which error, and that nothing else is touched.
struct FaultCase {
    const char* label;
    int64_t count;
    DWORD error;          // given to the fault; 0 takes the usual one
    DWORD seenError;      // what the failing call leaves
    int failures;         // how many of six attempts fail, in a row from the first
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

const FaultCase kFaultCases[] = {
    {"once", 1, 0, 0, 1},
    {"three_times", 3, 0, 0, 3},
    {"always", -1, 0, 0, 6},
    {"once_with_its_own_error", 1, ERROR_NOT_READY, ERROR_NOT_READY, 1},
};

class MisDriverFault : public MisDriverTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MisDriverFault, DriverAbsent) {
    const FaultCase& c = GetParam();
    nv::fault_add("driver", "mis1:", c.count, c.error);
    const DWORD usual = ERROR_FILE_NOT_FOUND;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        HANDLE h = Open();
        if (i < c.failures) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.seenError ? c.seenError : usual);
        } else {
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            EXPECT_TRUE(CloseHandle(h));
        }
    }
    // The handle opened before the fault still works.
    EXPECT_TRUE(SendDword(0xFFFF2000, 1));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{"device MIS1:"});
}

TEST_P(MisDriverFault, RequestFails) {
    const FaultCase& c = GetParam();
    nv::fault_add("ioctl", "0xffff2058", c.count, c.error);
    const DWORD usual = ERROR_GEN_FAILURE;
    const std::string before = nv::unit_status_json();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // Another code is not touched by the fault.
        DWORD mode = kSentinel;
        EXPECT_TRUE(Send(0xFFFF2054, nullptr, 0, &mode, 4));
        if (i < c.failures) {
            EXPECT_FALSE(SendDword(0xFFFF2058, 3));
            EXPECT_EQ(GetLastError(), c.seenError ? c.seenError : usual);
            EXPECT_EQ(nv::unit_status_json(), before);
        } else {
            EXPECT_TRUE(SendDword(0xFFFF2058, 3));
            EXPECT_EQ(Status()["driver"]["ipmMode"], 3);
            ASSERT_TRUE(SendDword(0xFFFF2058, 2));
        }
    }
}

// An output of a failing request is left as the caller had it.
TEST_F(MisDriverTest, FailedReadLeavesTheOutput) {
    nv::fault_add("ioctl", "0xFFFF20B0", 1, 0);
    std::vector<BYTE> out(kRecordSize, kGuard);
    EXPECT_FALSE(Send(0xFFFF20B0, nullptr, 0, out.data(), kRecordSize));
    EXPECT_EQ(out, std::vector<BYTE>(kRecordSize, kGuard));
}

INSTANTIATE_TEST_SUITE_P(Counts, MisDriverFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
