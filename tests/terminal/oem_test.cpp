// The kernel's OEM layer through KernelIoControl: every code answered from the default profile
// at its size, texts that must fit with their terminator, the version rows, the codes that
// restart the unit, unknown codes and the "oem" fault.
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "unit_fixture.h"

namespace {

using Bytes = std::vector<BYTE>;
// Output buffers are filled with this byte before a call, so any byte the layer writes outside its
// answer, or during a refused call, shows up as a change.
constexpr BYTE kGuard = 0xA5;

// Gives the UTF-16 bytes of the text with a two-byte terminator, which comes from the zero fill
// because only the characters are copied. u"NV7200" gives (6 + 1) * 2 = 14 bytes.
Bytes Text(const char16_t* s) {
    std::u16string t(s);
    Bytes b((t.size() + 1) * 2, 0);
    std::memcpy(b.data(), t.data(), t.size() * 2);
    return b;
}

// Bytes in the machine's own order: on a little-endian host 7200 (0x1C20) becomes 20 1C 00 00.
Bytes Dword(DWORD v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// The size of expected is also the smallest buffer the code accepts, so it must not be empty:
// OneByteShortFails passes that size less one. outSize may be larger, as for the model name, with
// 20 passed and 14 written. An empty in means no input at all, which differs from an input of 0.
struct OemCase {
    const char* label;
    DWORD code;
    std::optional<DWORD> in;
    DWORD outSize;  // what a caller passes
    Bytes expected; // what the layer must write at the start of the output
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Failures then show the label instead of the raw bytes of the struct.
void PrintTo(const OemCase& c, std::ostream* os) { *os << c.label; }

Bytes BtRecord() {
    Bytes b(256, 0);
    b[0] = 1;  // valid
    // Lowest byte first: read as a little-endian 64-bit number this is 0x000000123456789A. It
    // starts at offset 4, and the bytes between the flag and it stay zero.
    const BYTE address[] = {0x9a, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00};
    std::memcpy(b.data() + 4, address, 8);
    return b;
}

// Each label becomes part of a test name, so labels must be unique and use only letters, digits
// and underscores. OemFault takes the device id by its position, index 2, so rows added or moved
// ahead of it break that test.
const OemCase kAnswers[] = {
    {"model_name", 0x01010004, 258, 20, Text(u"NV7200")},
    {"uuid", 0x01010034, {}, 16,
     {0x9e, 0x2a, 0x1c, 0x6f, 0x3d, 0x4b, 0x8a, 0x4e, 0x9c, 0x11, 0x2d, 0x7e, 0x5a, 0x0b, 0x3c,
      0x4f}},
    {"device_id", 0x01010054, {}, 16,
     {'N', 'V', '7', '2', 'A', '0', '9', '1', '1', '0', '3', '0', '0', '1', '7', 0}},
    {"keyboard_type", 0x000B20D0, {}, 4, Dword(2)},
    {"hardware_revision", 0x010120D4, {}, 4, Dword(3)},
    {"scanner_type", 0x010120D8, {}, 4, Dword(1)},
    {"bt_record", 0x010120F4, {}, 256, BtRecord()},
    {"bootloader_major", 0x01012260, {}, 4, Dword(1)},
    {"bootloader_minor", 0x01012264, {}, 4, Dword(2)},
    {"bootloader_suffix", 0x01012268, {}, 64, Text(u"R")},
    {"bootloader_date", 0x0101226C, {}, 64, Text(u"2009/11/03")},
    {"bootloader_time", 0x01012270, {}, 64, Text(u"05:54:48")},
    {"sboot_major", 0x01012378, {}, 4, Dword(1)},
    {"sboot_minor", 0x0101237C, {}, 4, Dword(0)},
    {"sboot_suffix", 0x01012380, {}, 64, Text(u"B")},
    {"sboot_date", 0x01012384, {}, 64, Text(u"2009/10/21")},
    {"sboot_time", 0x01012388, {}, 64, Text(u"11:02:13")},
    {"cpld", 0x010123A4, {}, 3, {0, 0, 7}},
    {"mfg_date", 0x010123F0, {}, 64, Text(u"20091103")},
    {"mfg_model_number", 0x01012404, {}, 4, Dword(7200)},
    {"mfg_serial", 0x01012418, {}, 64, Text(u"NV72A0911030017")},
    {"mfg_part", 0x0101241C, {}, 64, Text(u"NV7200-1B2W-00")},
    {"config_number", 0x01012424, {}, 64, Text(u"CFG-7200-STD-01")},
    {"hardware_state", 0x01012428, {}, 4, Dword(0)},
    {"kernel_major", 0x01012580, {}, 4, Dword(5)},
    {"kernel_minor", 0x01012584, {}, 4, Dword(0)},
    {"kernel_suffix", 0x01012588, {}, 64, Text(u"1400")},
    {"kernel_date", 0x0101258C, {}, 64, Text(u"2009/11/05")},
    {"kernel_time", 0x01012590, {}, 64, Text(u"14:20:07")},
    {"radio_1", 0x01012A58, 1, 4, Dword(1)},
    {"radio_2", 0x01012A58, 2, 4, Dword(1)},
    {"radio_4", 0x01012A58, 4, 4, Dword(0)},
};

class OemTest : public nvtest::UnitTest {
protected:
    // Without an input the layer gets a null pointer and size 0; otherwise it gets a pointer to a
    // local copy and size 4.
    BOOL Call(DWORD code, std::optional<DWORD> in, void* out, DWORD outSize,
              DWORD* returned = nullptr) {
        DWORD v = in.value_or(0);
        return KernelIoControl(code, in ? &v : nullptr, in ? 4 : 0, out, outSize, returned);
    }
    static nlohmann::json Status() { return nlohmann::json::parse(nv::unit_status_json()); }
};

class OemAnswer : public OemTest, public ::testing::WithParamInterface<OemCase> {};

TEST_P(OemAnswer, AnswersFromTheProfile) {
    const OemCase& c = GetParam();
    Bytes out(c.outSize + 16, kGuard);
    ASSERT_TRUE(Call(c.code, c.in, out.data(), c.outSize)) << "error " << GetLastError();
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.expected.size()), c.expected);
    // The check starts at outSize, not at the end of the answer. For the text "R", bytes 0 to 3
    // are compared, 4 to 63 are left open, and 64 to 79 must still hold the guard.
    for (size_t i = c.outSize; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << "byte " << i;
}

// Every answer needs its whole size (a text with its terminator): one byte less fails with
// the output untouched; exactly the size succeeds.
TEST_P(OemAnswer, OneByteShortFails) {
    const OemCase& c = GetParam();
    // Taken from the answer and not from outSize: for the model name 13 bytes must fail and 14
    // succeed, though callers pass 20.
    const DWORD need = static_cast<DWORD>(c.expected.size());
    Bytes out(need + 16, kGuard);
    // Cleared first so that an error left by an earlier call cannot satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(Call(c.code, c.in, out.data(), need - 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // This has to come before the successful call, which writes into the same buffer.
    EXPECT_EQ(out, Bytes(need + 16, kGuard));
    EXPECT_FALSE(Call(c.code, c.in, nullptr, need));
    EXPECT_TRUE(Call(c.code, c.in, out.data(), need));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + need), c.expected);
}

INSTANTIATE_TEST_SUITE_P(DefaultProfile, OemAnswer, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(OemTest, ModelNameReportsItsSize) {
    BYTE out[20];
    std::memset(out, kGuard, sizeof out);
    // A start value no answer size matches, so the check proves that the call stored the 14 bytes
    // written, not the 20 offered.
    DWORD returned = 0xdeadbeef;
    ASSERT_TRUE(Call(0x01010004, 258, out, sizeof out, &returned));
    EXPECT_EQ(returned, Text(u"NV7200").size());
}

// The longest model name a profile may give still ends, terminator included, within 20 bytes.
TEST_F(OemTest, ModelNameEndsWithinTwentyBytes) {
    std::ifstream in(std::string(NORVANE_SOURCE_DIR) + "/terminal/profiles/default.json");
    std::stringstream text;
    text << in.rdbuf();
    auto profile = nlohmann::ordered_json::parse(text.str());
    nvtest::TempDir tmp;
    const std::string path = tmp.path() + "/profile.json";

    profile["model"] = "NV7200XYZ";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Reinit reads it.
    std::ofstream(path) << profile.dump();
    Reinit(path);
    BYTE out[20];
    std::memset(out, kGuard, sizeof out);
    ASSERT_TRUE(Call(0x01010004, 258, out, sizeof out));
    // Nine characters and the terminator take (9 + 1) * 2 = 20 bytes, so the whole buffer is
    // compared. Ten characters would take 22.
    EXPECT_EQ(Bytes(out, out + 20), Text(u"NV7200XYZ"));

    // A longer one would not fit: the unit is not made from such a profile.
    profile["model"] = "NV7200XYZW";
    std::ofstream(path) << profile.dump();
    EXPECT_THROW(nv::terminal_init(dir_, path, true), std::exception);
}

TEST_F(OemTest, InputsAreChecked) {
    struct Row {
        const char* label;
        DWORD code;
        std::optional<DWORD> in;
    };
    const Row rows[] = {
        {"device info other than the OEM string", 0x01010004, 257},
        {"device info without input", 0x01010004, {}},
        {"radio selector not in the profile", 0x01012A58, 3},
        {"radio without selector", 0x01012A58, {}},
        {"download mode not armed with 1", 0x01013EB0, 0},
        {"download mode without input", 0x01013EB0, {}},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        Bytes out(32, kGuard);
        SetLastError(0);
        // 20 bytes are enough for either answer asked for here, so the refusal comes from the
        // input and not from the size.
        EXPECT_FALSE(Call(row.code, row.in, out.data(), 20));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(out, Bytes(32, kGuard));
    }
    // The refused download mode calls must not have restarted the unit either.
    EXPECT_EQ(Status()["restarts"]["count"], 0);
}

TEST_F(OemTest, UnknownCodesFail) {
    const DWORD codes[] = {
        0x010120D0,  // the keyboard type lives under device type 0x000B, not 0x0101
        0x01012274,  // one past the boot loader's five version rows
        0x0101238C,  // one past the sboot rows
        0x01012594,  // one past the kernel rows
        0x01012262,  // not a whole row
        0x01012000, 0x00000000, 0xFFFFFFFF,
    };
    for (DWORD code : codes) {
        SCOPED_TRACE(code);
        Bytes out(64, kGuard);
        SetLastError(0);
        EXPECT_FALSE(Call(code, {}, out.data(), 64));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        EXPECT_EQ(out, Bytes(64, kGuard));
    }
}

TEST_F(OemTest, RestartAndDownloadModeRestartTheUnit) {
    EXPECT_TRUE(Call(0x01012A4C, {}, nullptr, 0));
    EXPECT_EQ(Status()["restarts"]["count"], 1);
    // The input must be 1, as InputsAreChecked shows 0 refused. The count adds up across both
    // codes.
    EXPECT_TRUE(Call(0x01013EB0, 1, nullptr, 0));
    EXPECT_EQ(Status()["restarts"]["count"], 2);
}

struct OemFaultCase {
    const char* label;
    // How many calls the fault spoils; -1 spoils every one.
    int64_t count;
    // 0 leaves the choice to the layer, which then reports ERROR_GEN_FAILURE.
    DWORD error;
    int failures;  // of five attempts, from the first
};

void PrintTo(const OemFaultCase& c, std::ostream* os) { *os << c.label; }

class OemFault : public OemTest, public ::testing::WithParamInterface<OemFaultCase> {};

TEST_P(OemFault, CodeFails) {
    const OemFaultCase& c = GetParam();
    nv::fault_add("oem", "0x01010054", c.count, c.error);
    const Bytes& id = kAnswers[2].expected;
    // With "twice", attempts 0 and 1 fail and 2 to 4 answer again.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        Bytes out(16, kGuard);
        if (i < c.failures) {
            EXPECT_FALSE(Call(0x01010054, {}, out.data(), 16));
            EXPECT_EQ(GetLastError(), c.error ? c.error : static_cast<DWORD>(ERROR_GEN_FAILURE));
            EXPECT_EQ(out, Bytes(16, kGuard));
        } else {
            EXPECT_TRUE(Call(0x01010054, {}, out.data(), 16));
            EXPECT_EQ(out, id);
        }
        // Other codes answer as ever.
        Bytes uuid(16, kGuard);
        // Asked in every round, this also shows that other codes do not use up the fault's count:
        // if they did, "twice" would already be spent at attempt 1.
        EXPECT_TRUE(Call(0x01010034, {}, uuid.data(), 16));
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, OemFault,
                         ::testing::Values(OemFaultCase{"once", 1, 0, 1},
                                           OemFaultCase{"twice", 2, 0, 2},
                                           OemFaultCase{"always", -1, 0, 5},
                                           OemFaultCase{"with_its_own_error", 1, ERROR_NOT_READY, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
