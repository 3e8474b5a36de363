// The identity and version getters, called as applications call them: norvane.dll loaded
// through the platform loader, each export looked up by name. Each getter is checked against
// the default unit's profile by what it leaves in the caller's buffer (preset to sentinels,
// with guard bytes behind it) and by its one kernel call in the trace: code, input, the size
// passed, no bytes-returned count.
#include <cstdio>
#include <string>
#include <vector>

#include "unit_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 8;
constexpr DWORD kSentinel = 0xdeadbeef;

// How a getter is called.
enum class Shape {
    Number,  // BOOL (DWORD*)
    Record,  // BOOL (void*): a fixed-size record, 16, 256 or 3 bytes
    Text,    // BOOL (void*, DWORD size)
    Radio,   // BOOL (DWORD selector, DWORD*)
};

struct Getter {
    const char* name;
    Shape shape;
    DWORD code;
    DWORD size;      // the size the kernel call must be given
    Bytes expected;  // what the OEM layer writes at the front of the buffer
    DWORD radio = 0;
};

void PrintTo(const Getter& g, std::ostream* os) { *os << g.name; }

Bytes Le32(DWORD v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes Utf16z(const char* s) {
    Bytes b;
    for (; *s; ++s) b.insert(b.end(), {uint8_t(*s), 0});
    b.insert(b.end(), {0, 0});
    return b;
}

Getter Number(const char* name, DWORD code, DWORD value) {
    return {name, Shape::Number, code, 4, Le32(value)};
}
Getter Text(const char* name, DWORD code, DWORD callerSize, const char* text) {
    return {name, Shape::Text, code, callerSize, Utf16z(text)};
}
Getter Radio(DWORD selector, DWORD value) {
    return {"QueryRadioType", Shape::Radio, 0x01012A58, 4, Le32(value), selector};
}

// The default profile's records.
Bytes DeviceId() {
    Bytes b(16, 0);
    std::string id = "NV72A0911030017";
    std::copy(id.begin(), id.end(), b.begin());
    return b;
}
Bytes Uuid() {  // 6f1c2a9e-4b3d-4e8a-9c11-2d7e5a0b3c4f in the GUID layout
    return {0x9e, 0x2a, 0x1c, 0x6f, 0x3d, 0x4b, 0x8a, 0x4e,
            0x9c, 0x11, 0x2d, 0x7e, 0x5a, 0x0b, 0x3c, 0x4f};
}
Bytes BtRecord() {  // valid 1, address 00:12:34:56:78:9a little-endian, country code 0
    Bytes b(256, 0);
    b[0] = 1;
    Bytes addr = {0x9a, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00};
    std::copy(addr.begin(), addr.end(), b.begin() + 4);
    return b;
}

// The 29 getters (QueryRadioType with each selector the test program uses), with the sizes
// the test program passes to the text getters.
const std::vector<Getter> kGetters = {
    {"GetDeviceId", Shape::Record, 0x01010054, 16, DeviceId()},
    {"GetUUID", Shape::Record, 0x01010034, 16, Uuid()},
    // The keyboard's code has device type 0x000B, unlike every other OEM code.
    Number("GetKeyboardType", 0x000B20D0, 2),
    Number("GetHardwareRevision", 0x010120D4, 3),
    Number("GetScannerType", 0x010120D8, 1),
    {"GetBTData", Shape::Record, 0x010120F4, 256, BtRecord()},
    Number("GetBootLoaderVerMajor", 0x01012260, 1),
    Number("GetBootLoaderVerMinor", 0x01012264, 2),
    Text("GetBootLoaderVerSuffix", 0x01012268, 32, "R"),
    Text("GetBootLoaderVerDate", 0x0101226C, 32, "2009/11/03"),
    Text("GetBootLoaderVerTime", 0x01012270, 34, "05:54:48"),
    {"GetCPLDVer", Shape::Record, 0x010123A4, 3, {0, 0, 7}},
    Text("GetMFGDate", 0x010123F0, 18, "20091103"),
    Number("GetMFGModelNum", 0x01012404, 7200),
    Text("GetMFGSerialNum", 0x01012418, 34, "NV72A0911030017"),
    Text("GetMFGPartNum", 0x0101241C, 50, "NV7200-1B2W-00"),
    Text("GetConfigNum", 0x01012424, 42, "CFG-7200-STD-01"),
    Number("GetHardwareState", 0x01012428, 0),
    Number("GetKernelVerMajor", 0x01012580, 5),
    Number("GetKernelVerMinor", 0x01012584, 0),
    Text("GetKernelVerSuffix", 0x01012588, 32, "1400"),
    Text("GetKernelVerDate", 0x0101258C, 32, "2009/11/05"),
    Text("GetKernelVerTime", 0x01012590, 34, "14:20:07"),
    Number("GetSbootVerMajor", 0x01012378, 1),
    Number("GetSbootVerMinor", 0x0101237C, 0),
    Text("GetSbootVerSuffix", 0x01012380, 32, "B"),
    Text("GetSbootVerDate", 0x01012384, 32, "2009/10/21"),
    Text("GetSbootVerTime", 0x01012388, 34, "11:02:13"),
    Radio(1, 1),
    Radio(2, 1),
    Radio(4, 0),
};

std::string Hex32(DWORD v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Bytes as the trace shows them: "[n: 01 02 ...]", at most 64 of them.
std::string TraceBytes(const uint8_t* p, size_t n) {
    std::string out = "[" + std::to_string(n) + ":";
    for (size_t i = 0; i < n && i < 64; ++i) {
        char h[4];
        std::snprintf(h, sizeof h, " %02x", p[i]);
        out += h;
    }
    return out + (n > 64 ? " ...]" : "]");
}

class IdentityTest : public nvtest::UnitTest {
protected:
    void SetUp() override {
        UnitTest::SetUp();
        module_ = LoadLibraryW(u"norvane.dll");
        ASSERT_NE(module_, nullptr) << "norvane.dll not found, error " << GetLastError();
        Mark();
    }
    void TearDown() override {
        EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
        if (module_) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
        UnitTest::TearDown();
    }

    // Calls the getter into buffer (its own size plus guard bytes) and returns its result.
    BOOL Call(const Getter& g, Bytes& buffer, DWORD size) {
        void* f = reinterpret_cast<void*>(GetProcAddressW(module_, nv::utf16(g.name).c_str()));
        EXPECT_NE(f, nullptr) << g.name;
        if (!f) return -1;
        Mark();  // the trace of the call alone
        switch (g.shape) {
            case Shape::Number: return reinterpret_cast<BOOL (*)(DWORD*)>(f)(reinterpret_cast<DWORD*>(buffer.data()));
            case Shape::Record: return reinterpret_cast<BOOL (*)(void*)>(f)(buffer.data());
            case Shape::Text: return reinterpret_cast<BOOL (*)(void*, DWORD)>(f)(buffer.data(), size);
            case Shape::Radio: return reinterpret_cast<BOOL (*)(DWORD, DWORD*)>(f)(g.radio, reinterpret_cast<DWORD*>(buffer.data()));
        }
        return -1;
    }
    // A buffer of the getter's size and guard bytes, a number preset to 0xdeadbeef.
    static Bytes Preset(const Getter& g) {
        Bytes b(g.size + kGuardBytes, kGuard);
        if (g.shape == Shape::Number || g.shape == Shape::Radio) {
            Bytes s = Le32(kSentinel);
            std::copy(s.begin(), s.end(), b.begin());
        }
        return b;
    }
    static std::string Input(const Getter& g) {
        return g.shape == Shape::Radio ? TraceBytes(Le32(g.radio).data(), 4) + ", 4" : "null, 0";
    }

    HMODULE module_ = nullptr;
};

class Getters : public IdentityTest, public ::testing::WithParamInterface<Getter> {};

TEST_P(Getters, AnswerFromTheProfileInOneKernelCall) {
    const Getter& g = GetParam();
    Bytes buffer = Preset(g);
    Bytes expected = buffer;
    std::copy(g.expected.begin(), g.expected.end(), expected.begin());

    EXPECT_EQ(Call(g, buffer, g.size), 1);
    EXPECT_EQ(buffer, expected);  // the answer in front, every other byte as it was
    // The trace holds the answer alone: what lies past it in the caller's buffer was never
    // written by the call.
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "KernelIoControl(" + Hex32(g.code) + ", " + Input(g) + ", " +
                           TraceBytes(expected.data(), g.expected.size()) + ", " +
                           std::to_string(g.size) + ", null) = 1"}));
}

TEST_P(Getters, FailingKernelCallGivesZero) {
    const Getter& g = GetParam();
    nv::fault_add("oem", Hex32(g.code), 1, 0);
    Bytes buffer = Preset(g);
    EXPECT_EQ(Call(g, buffer, g.size), 0);
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(), {"KernelIoControl(" + Hex32(g.code) + ", " + Input(g) + ", 0x*, " +
                  std::to_string(g.size) + ", null) = 0"}));
}

INSTANTIATE_TEST_SUITE_P(DefaultUnit, Getters, ::testing::ValuesIn(kGetters),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             if (info.param.shape == Shape::Radio) n += "_" + std::to_string(info.param.radio);
                             return n;
                         });

// The caller's size goes to the OEM layer as it is; the layer decides what fits.
TEST_F(IdentityTest, TextGetterPassesTheCallersSizeUnchanged) {
    const Getter serial = Text("GetMFGSerialNum", 0x01012418, 0, "NV72A0911030017");  // 32 bytes
    struct Row {
        DWORD size;
        BOOL result;
    };
    for (Row r : {Row{0, 0}, Row{7, 0}, Row{31, 0}, Row{32, 1}, Row{33, 1}, Row{1000, 1}}) {
        SCOPED_TRACE(r.size);
        Bytes buffer(r.size + kGuardBytes, kGuard);
        EXPECT_EQ(Call(serial, buffer, r.size), r.result);
        std::string out = r.result ? "[*]" : "0x*";
        EXPECT_TRUE(nvtest::TraceMatches(
            Calls(), {"KernelIoControl(0x01012418, null, 0, " + out + ", " + std::to_string(r.size) +
                      ", null) = " + std::to_string(r.result)}));
        if (r.result) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 32), serial.expected);
        }
        EXPECT_EQ(Bytes(buffer.begin() + (r.result ? 32 : 0), buffer.end()),
                  Bytes(buffer.size() - (r.result ? 32 : 0), kGuard));
    }
}

TEST_F(IdentityTest, GetModelNameReturnsOneAndTheModel) {
    auto GetModelName = nvtest::Export<BOOL(WCHAR*)>(module_, "GetModelName");
    ASSERT_NE(GetModelName, nullptr);
    WCHAR name[10 + 4];
    std::fill(std::begin(name), std::end(name), WCHAR(0xA5A5));
    EXPECT_EQ(GetModelName(name), 1);
    EXPECT_EQ(nv::utf8(name), "NV7200");
    for (size_t i = 10; i < 14; ++i) EXPECT_EQ(name[i], 0xA5A5) << "guard unit " << i;
    // Input: DWORD 258; output size 20; the bytes-returned count asked for (14: "NV7200" and
    // its terminator).
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls({"KernelIoControl"}),
        {"KernelIoControl(0x01010004, [4: 02 01 00 00], 4, [14: 4e 00 56 00 37 00 32 00 30 00 30 "
         "00 00 00], 20, 14) = 1"}));

    nv::fault_add("oem", "0x01010004", 1, 0);
    EXPECT_EQ(GetModelName(name), 0);
}

}  // namespace
