// The wireless LAN lines of the system information report (kinds 4 to 7), called as
// applications call them: norvane.dll loaded through the platform loader, GetSystemInfo looked
// up by name, the caller's buffer preset to a sentinel. Which module is fitted comes from the
// active drivers or the identity cache, the versions from the USI driver's key, the address
// from the IP helper's adapter list or the cache; the trace shows what each call looked at.
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "norvane/iphlpapi.h"
#include "report_fixture.h"

namespace {

using namespace reporttest;
using WlanReportTest = ReportTest;

constexpr const char16_t* kActive = u"Drivers\\Active";
constexpr const char16_t* kUsiDriver = u"Drivers\\Active\\14";
const std::string kScanFailed = R"(NKDbgPrintfW("[SYSTEM INFO] KEY VALUE FAILED \r\n"))";
const std::string kActiveMissing = R"(NKDbgPrintfW("[SYSTEM INFO]REGISTER ERROR \r\n"))";
const std::string kNoAdapter = R"(NKDbgPrintfW("g_pGetAdaptersInfo is FALSE\r\n"))";
const std::string kNoWlanAddress = "00.00.00.00.00.00 ";
const std::string kUsiAddress = "00.1a.2b.3c.4d.5e";

std::u16string SdioKey(const char16_t* code) {
    return std::u16string(u"Drivers\\SDCARD\\ClientDrivers\\Custom\\MANF-") + code + u"-CARDID-0001-FUNC-1";
}

// An active driver entry with its "Name" and "Key" texts.
void PutDriver(const std::u16string& subKey, const std::u16string& name, const std::u16string& key) {
    PutText(std::u16string(kActive) + u"\\" + subKey, u"Name", name);
    PutText(std::u16string(kActive) + u"\\" + subKey, u"Key", key);
}

const std::vector<std::string> kNoCalls;

// ---- Each module as its profile ships it ------------------------------------------------------

struct ModuleCase {
    const char* label;
    const char* profile;
    const char* name;       // kind 4
    const char* cache;      // "WiFiModule"
    const char* driver;     // kind 5, kUntouched when not reported
    const char* firmware;   // kind 6
    const char* address;    // kind 7, without its blank
};

void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.label; }

class WlanModules : public WlanReportTest, public ::testing::WithParamInterface<ModuleCase> {};

// The adapter-list queries for a list of n records on this target (defined with the address rows).
std::vector<std::string> Listed(size_t records);

// Kind 4 scans the active drivers and caches the module; kinds 5 to 7 follow it; after a fresh
// load everything comes from the cache: no scan, no adapter list.
TEST_P(WlanModules, AreNamedVersionedAddressedAndCached) {
    const ModuleCase& c = GetParam();
    Use(c.profile);
    ExpectAnswer(Get(4), 1, std::string(c.name) + " ");
    // 01, 02 and the wireless driver, where the scan stops.
    EXPECT_EQ(Calls({"RegEnumKeyExW"}).size(), 3u);
    EXPECT_EQ(IdentText(u"WiFiModule"), c.cache);
    ExpectAnswer(Get(5), 1, c.driver);
    ExpectAnswer(Get(6), 1, c.firmware);
    ExpectAnswer(Get(7), 1, std::string(c.address) + " ");
    EXPECT_TRUE(nvtest::TraceMatches(Calls({"GetAdaptersInfo"}), Listed(1)));
    EXPECT_EQ(IdentText(u"WiFiMAC"), c.address);

    Reload();
    for (DWORD kind : {7u, 5u, 6u, 4u}) {
        SCOPED_TRACE(kind);
        Answer a = Get(kind);
        EXPECT_EQ(a.result, 1);
        EXPECT_EQ(Calls({"RegEnumKeyExW", "GetAdaptersInfo"}), kNoCalls);
    }
    EXPECT_EQ(Get(7).text, std::string(c.address) + " ");
    EXPECT_EQ(Get(5).text, c.driver);
}

INSTANTIATE_TEST_SUITE_P(
    , WlanModules,
    ::testing::Values(
        ModuleCase{"default_usi", "default", "USI", "USI", "9.70.3-p37 ", "9.70.3.p37 ", "00.1a.2b.3c.4d.5e"},
        ModuleCase{"usi", "usi", "USI", "USI", "9.70.3-p37 ", "9.70.3.p37 ", "00.1a.2b.3c.4d.5e"},
        // The versions are not reported for these modules: the caller's text stays as it was.
        ModuleCase{"mmc", "mmc", "MMC", "MMC", kUntouched.c_str(), kUntouched.c_str(), "00.03.7f.0a.21.c4"},
        ModuleCase{"csr", "csr", "CSR", "CSR", kUntouched.c_str(), kUntouched.c_str(), "00.02.5b.00.a5.a5"}),
    [](const auto& info) { return std::string(info.param.label); });

// Kinds 5, 6 and 7 run the detection themselves while the module is not known yet.
TEST_F(WlanReportTest, VersionsAndAddressDetectTheModuleThemselves) {
    ExpectAnswer(Get(6), 1, "9.70.3.p37 ");
    EXPECT_EQ(Calls({"RegEnumKeyExW"}).size(), 3u);
    EXPECT_EQ(IdentText(u"WiFiModule"), "USI");

    DeleteValue(u"Ident", u"WiFiModule");
    Reload();
    ExpectAnswer(Get(7), 1, kUsiAddress + " ");
    EXPECT_EQ(Calls({"RegEnumKeyExW"}).size(), 3u);
    EXPECT_EQ(IdentText(u"WiFiModule"), "USI");
}

// ---- The cached module -----------------------------------------------------------------------

struct CachedModuleCase {
    const char* label;
    const char16_t* cached;
    const char* name;  // kind 4
    Answer driver;     // kind 5
    Answer firmware;   // kind 6
    Answer address;    // kind 7
};

void PrintTo(const CachedModuleCase& c, std::ostream* os) { *os << c.label; }

class WlanCachedModule : public WlanReportTest, public ::testing::WithParamInterface<CachedModuleCase> {};

// The unit is fitted with the USI module, but whatever the cache holds is taken unchanged and
// the drivers are never scanned; only the three exact names set the module kind.
TEST_P(WlanCachedModule, IsTakenAsItIsWithoutScanning) {
    const CachedModuleCase& c = GetParam();
    PutText(u"Ident", u"WiFiModule", c.cached);
    ExpectAnswer(Get(4), 1, c.name);
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(), {R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Ident", 0, 0x00000000, 0x*) = 0)",
                  R"(RegQueryValueExW(0x*, "WiFiModule", null, null, null, 0) = 0 (size *))",
                  "RegCloseKey(0x*) = 0",
                  R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Ident", 0, 0x00000000, 0x*) = 0)",
                  R"(RegQueryValueExW(0x*, "WiFiModule", null, null, [*], 20) = 0 (size *))",
                  "RegCloseKey(0x*) = 0"}));
    ExpectAnswer(Get(5), c.driver.result, c.driver.text);
    EXPECT_EQ(Calls({"RegEnumKeyExW"}), kNoCalls);
    ExpectAnswer(Get(6), c.firmware.result, c.firmware.text);
    EXPECT_EQ(Calls({"RegEnumKeyExW"}), kNoCalls);
    ExpectAnswer(Get(7), c.address.result, c.address.text);
    EXPECT_EQ(Calls({"RegEnumKeyExW"}), kNoCalls);
    EXPECT_EQ(Calls({"NKDbgPrintfW"}),
              c.address.result ? std::vector<std::string>{} : std::vector<std::string>{kNoAdapter});
    EXPECT_EQ(IdentText(u"WiFiModule"), nv::utf8(c.cached));
    EXPECT_EQ(IdentText(u"WiFiMAC"), c.address.result ? std::optional<std::string>(kUsiAddress) : std::nullopt);
}

const Answer kUnknownDriver{0, "UNKNOWN"};
const Answer kUnknownFirmware{0, "Firmware Version "};
const Answer kLeftAsItWas{1, kUntouched};
const Answer kAddressFailed{0, kNoWlanAddress};

INSTANTIATE_TEST_SUITE_P(
    , WlanCachedModule,
    ::testing::Values(
        CachedModuleCase{"usi", u"USI", "USI ", {1, "9.70.3-p37 "}, {1, "9.70.3.p37 "}, {1, kUsiAddress + " "}},
        // The unit has no MMC or CSR adapter: the cached module's adapter is not in the list.
        CachedModuleCase{"mmc", u"MMC", "MMC ", kLeftAsItWas, kLeftAsItWas, kAddressFailed},
        CachedModuleCase{"csr", u"CSR", "CSR ", kLeftAsItWas, kLeftAsItWas, kAddressFailed},
        CachedModuleCase{"other_text", u"ABC", "ABC ", kUnknownDriver, kUnknownFirmware, kAddressFailed},
        CachedModuleCase{"lower_case", u"usi", "usi ", kUnknownDriver, kUnknownFirmware, kAddressFailed},
        CachedModuleCase{"with_a_blank", u"MMC ", "MMC  ", kUnknownDriver, kUnknownFirmware, kAddressFailed},
        CachedModuleCase{"empty", u"", " ", kUnknownDriver, kUnknownFirmware, kAddressFailed},
        // Nine characters fill the read buffer; the blank makes the kind's longest text.
        CachedModuleCase{"nine_characters", u"ABCDEFGHI", "ABCDEFGHI ", kUnknownDriver, kUnknownFirmware,
                         kAddressFailed}),
    [](const auto& info) { return std::string(info.param.label); });

// Once found, the module is never checked again, whatever the drivers say; removing the cached
// value makes the next call scan again.
TEST_F(WlanReportTest, CachedModuleStandsUntilRemoved) {
    ExpectAnswer(Get(4), 1, "USI ");
    DeleteKey(kUsiDriver);
    PutDriver(u"15", u"DRG1:", SdioKey(u"0271"));
    ExpectAnswer(Get(4), 1, "USI ");
    Reload();
    ExpectAnswer(Get(4), 1, "USI ");
    EXPECT_EQ(Calls({"RegEnumKeyExW"}), kNoCalls);
    ExpectAnswer(Get(5), 1, "9.70.3-p37 ");

    DeleteValue(u"Ident", u"WiFiModule");
    ExpectAnswer(Get(4), 1, "MMC ");
    EXPECT_FALSE(Calls({"RegEnumKeyExW"}).empty());
    EXPECT_EQ(IdentText(u"WiFiModule"), "MMC");
    ExpectAnswer(Get(5), 1, kUntouched);
}

// The module kind lasts as long as the library stays loaded: with the cache and the driver gone
// the other kinds still follow it; a fresh load knows nothing and scans in vain.
TEST_F(WlanReportTest, ModuleKindLastsWhileTheLibraryStaysLoaded) {
    ExpectAnswer(Get(4), 1, "USI ");
    DeleteValue(u"Ident", u"WiFiModule");
    DeleteKey(kUsiDriver);
    ExpectAnswer(Get(5), 1, "9.70.3-p37 ");
    EXPECT_EQ(Calls({"RegEnumKeyExW"}), kNoCalls);
    ExpectAnswer(Get(7), 1, kUsiAddress + " ");
    EXPECT_EQ(Calls({"RegEnumKeyExW"}), kNoCalls);
    Reload();
    ExpectAnswer(Get(5), 0, "UNKNOWN");
    EXPECT_EQ(Calls({"RegEnumKeyExW"}).size(), 3u);
}

// ---- Detection from the active drivers -------------------------------------------------------

struct DetectCase {
    const char* label;
    std::function<void()> arrange;  // on the default unit: 01 COM1:, 02 MIS1:, 14 NDL1: USI
    bool laterMmc;                  // a driver "15", DRG1: with the MMC code, after the others
    const char* name;               // kind 4 text, kUntouched when the scan fails
    std::vector<std::string> debug;
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.label; }

class WlanDetection : public WlanReportTest, public ::testing::WithParamInterface<DetectCase> {};

// The first driver named NDL1: or DRG1: with a key decides, by the code in its key; a later
// wireless driver is found only when the ones before it were passed over.
TEST_P(WlanDetection, FindsTheModuleFromTheFirstWirelessDriver) {
    const DetectCase& c = GetParam();
    c.arrange();
    if (c.laterMmc) PutDriver(u"15", u"DRG1:", SdioKey(u"0271"));
    std::string name = c.name;
    bool found = name != kUntouched;
    ExpectAnswer(Get(4), found ? 1 : 0, name);
    EXPECT_TRUE(nvtest::TraceMatches(Calls({"NKDbgPrintfW"}), c.debug));
    if (found) {
        EXPECT_EQ(IdentText(u"WiFiModule"), name.substr(0, 3));
    } else {
        EXPECT_EQ(IdentText(u"WiFiModule"), std::nullopt);
        // The module stays unknown: the versions have none to follow.
        ExpectAnswer(Get(5), 0, "UNKNOWN");
        ExpectAnswer(Get(6), 0, "Firmware Version ");
    }
}

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

const char* const kFails = kUntouched.c_str();

INSTANTIATE_TEST_SUITE_P(
    , WlanDetection,
    ::testing::Values(
        DetectCase{"usi_as_shipped", [] {}, true, "USI ", {}},
        DetectCase{"code_in_lower_case", [] { PutDriver(u"14", u"NDL1:", SdioKey(u"02df")); }, true, "USI ", {}},
        // Anything but a hex digit counts as 0.
        DetectCase{"x_counts_as_zero", [] { PutDriver(u"14", u"NDL1:", SdioKey(u"X2DF")); }, true, "USI ", {}},
        // The driver's name does not choose the module; the code does.
        DetectCase{"mmc_code_under_ndl1", [] { PutDriver(u"14", u"NDL1:", SdioKey(u"0271")); }, false, "MMC ", {}},
        DetectCase{"csr_code_under_drg1", [] { PutDriver(u"14", u"DRG1:", SdioKey(u"032A")); }, true, "CSR ", {}},
        DetectCase{"backslash_as_second_character", [] { PutDriver(u"14", u"NDL1:", u"X\\MANF-02DF"); }, true,
                   "USI ", {}},
        DetectCase{"last_backslash_counts", [] { PutDriver(u"14", u"NDL1:", u"X\\MANF-0271\\MANF-02DF"); }, true,
                   "USI ", {}},
        // 259 characters and the terminator fill the key buffer exactly.
        DetectCase{"key_fills_its_buffer", [] { PutDriver(u"14", u"NDL1:", Repeat(u'A', 249) + u"\\MANF-02DF"); },
                   true, "USI ", {}},
        DetectCase{"name_without_terminator",
                   [] {
                       const char16_t n[] = u"NDL1:";
                       auto* b = reinterpret_cast<const BYTE*>(n);
                       PutValue(kUsiDriver, u"Name", REG_SZ, std::vector<BYTE>(b, b + 10));
                   },
                   true, "USI ", {}},

        // Once a wireless driver has a key, the scan ends with it.
        DetectCase{"unknown_code", [] { PutDriver(u"14", u"NDL1:", SdioKey(u"1234")); }, true, kFails,
                   {kScanFailed}},
        DetectCase{"only_backslash_is_the_first_character",
                   [] { PutDriver(u"14", u"NDL1:", u"\\MANF-02DF-CARDID-9103-FUNC-1"); }, true, kFails,
                   {kScanFailed}},
        // Places past the end of the text count as 0: 02 becomes 0x0200.
        DetectCase{"code_cut_short", [] { PutDriver(u"14", u"NDL1:", u"Drivers\\MANF-02"); }, true, kFails,
                   {kScanFailed}},
        DetectCase{"key_empty", [] { PutValue(kUsiDriver, u"Key", REG_SZ, {}); }, true, kFails, {kScanFailed}},
        // Without a terminator the buffer's last unit becomes one: the code's last digit reads 0.
        DetectCase{"key_overruns_its_buffer_by_its_terminator",
                   [] {
                       auto key = Repeat(u'A', 250) + u"\\MANF-02DF";
                       auto* b = reinterpret_cast<const BYTE*>(key.data());
                       PutValue(kUsiDriver, u"Key", REG_SZ, std::vector<BYTE>(b, b + key.size() * 2));
                   },
                   true, kFails, {kScanFailed}},

        // A driver of another name, without a name or a key, or that cannot be opened is passed over.
        DetectCase{"name_in_lower_case", [] { PutDriver(u"14", u"ndl1:", SdioKey(u"02DF")); }, true, "MMC ", {}},
        DetectCase{"name_with_more_after", [] { PutDriver(u"14", u"NDL1:X", SdioKey(u"02DF")); }, true, "MMC ", {}},
        DetectCase{"name_without_colon", [] { PutDriver(u"14", u"DRG1", SdioKey(u"02DF")); }, true, "MMC ", {}},
        DetectCase{"name_of_30_characters", [] { PutDriver(u"14", u"NDL1:" + Repeat(u'X', 25), SdioKey(u"02DF")); },
                   true, "MMC ", {}},
        DetectCase{"nameless_driver", [] { DeleteValue(kUsiDriver, u"Name"); }, true, "MMC ", {}},
        DetectCase{"keyless_driver", [] { DeleteValue(kUsiDriver, u"Key"); }, true, "MMC ", {}},
        DetectCase{"unopenable_driver", [] { nv::fault_add("regkey", "HKLM\\Drivers\\Active\\14", -1, 0); }, true,
                   "MMC ", {}},

        DetectCase{"no_wireless_driver", [] { DeleteKey(kUsiDriver); }, false, kFails, {kScanFailed}},
        DetectCase{"no_wireless_driver_with_a_key", [] { DeleteValue(kUsiDriver, u"Key"); }, false, kFails,
                   {kScanFailed}},
        DetectCase{"active_drivers_missing", [] { DeleteKey(kActive); }, false, kFails, {kActiveMissing}},
        DetectCase{"active_drivers_refused", [] { nv::fault_add("regkey", "HKLM\\Drivers\\Active", -1, 0); },
                   false, kFails, {kActiveMissing}}),
    [](const auto& info) { return std::string(info.param.label); });

// The first driver named NDL1: or DRG1: with a key ends the scan: a second one, which would
// name a module, is never opened.
TEST_F(WlanReportTest, FirstWirelessDriverDecidesAlone) {
    PutDriver(u"14", u"DRG1:", SdioKey(u"1234"));
    PutDriver(u"15", u"DRG1:", SdioKey(u"0271"));
    ExpectAnswer(Get(4), 0, kUntouched);
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls({"RegEnumKeyExW", "RegOpenKeyExW", "NKDbgPrintfW"}),
        {R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Ident", 0, 0x00000000, 0x*) = 0)",
         R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Drivers\\Active", 0, 0x00000000, 0x*) = 0)",
         R"(RegEnumKeyExW(0x*, 0, "01") = 0)",
         R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Drivers\\Active\\01", 0, 0x00000000, 0x*) = 0)",
         R"(RegEnumKeyExW(0x*, 1, "02") = 0)",
         R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Drivers\\Active\\02", 0, 0x00000000, 0x*) = 0)",
         R"(RegEnumKeyExW(0x*, 2, "14") = 0)",
         R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Drivers\\Active\\14", 0, 0x00000000, 0x*) = 0)",
         kScanFailed}));
}

// Sub-key names too long for the name buffer (300) or for the path buffer (245 after the
// 15 characters of the parent and the backslash) are passed over; 244 still fits.
TEST_F(WlanReportTest, SubKeysWithOverlongNamesArePassedOver) {
    DeleteKey(kUsiDriver);
    // A sub-key name longer than the scan's buffer cannot be stored (the registry keeps names
    // to 255 characters); a name whose driver path does not fit the path buffer is passed over.
    PutDriver(Repeat(u'M', 245), u"NDL1:", SdioKey(u"032A"));
    PutDriver(Repeat(u'N', 244), u"DRG1:", SdioKey(u"0271"));
    ExpectAnswer(Get(4), 1, "MMC ");
    const std::string m(245, 'M'), n(244, 'N');
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls({"RegEnumKeyExW", "RegOpenKeyExW"}),
        {R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Ident", 0, 0x00000000, 0x*) = 0)",
         R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Drivers\\Active", 0, 0x00000000, 0x*) = 0)",
         R"(RegEnumKeyExW(0x*, 0, "01") = 0)",
         R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Drivers\\Active\\01", 0, 0x00000000, 0x*) = 0)",
         R"(RegEnumKeyExW(0x*, 1, "02") = 0)",
         R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Drivers\\Active\\02", 0, 0x00000000, 0x*) = 0)",
         R"(RegEnumKeyExW(0x*, 2, ")" + m + R"(") = 0)",
         R"(RegEnumKeyExW(0x*, 3, ")" + n + R"(") = 0)",
         R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Drivers\\Active\\)" + n + R"(", 0, 0x00000000, 0x*) = 0)",
         R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Ident", 0, 0x00000000, 0x*) = 0)"}));
}

// ---- Versions of the USI module --------------------------------------------------------------

struct VersionCase {
    const char* label;
    std::function<void()> arrange;
    const char* driver;    // kind 5
    const char* firmware;  // kind 6
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.label; }

class WlanUsiVersions : public WlanReportTest, public ::testing::WithParamInterface<VersionCase> {};

// Always 1 for the USI module: the value and a blank, or the default text.
TEST_P(WlanUsiVersions, GiveTheValueOrTheDefaultAndOne) {
    const VersionCase& c = GetParam();
    c.arrange();
    ExpectAnswer(Get(5), 1, c.driver);
    ExpectAnswer(Get(6), 1, c.firmware);
}

INSTANTIATE_TEST_SUITE_P(
    , WlanUsiVersions,
    ::testing::Values(
        VersionCase{"present", [] {}, "9.70.3-p37 ", "9.70.3.p37 "},
        VersionCase{"key_missing", [] { DeleteKey(u"Comm\\SDIO8686"); }, "00.00-00 ", "00.00.00.00 "},
        VersionCase{"key_refused", [] { nv::fault_add("regkey", "HKLM\\Comm\\SDIO8686", -1, 0); }, "00.00-00 ",
                    "00.00.00.00 "},
        VersionCase{"driver_version_missing", [] { DeleteValue(u"Comm\\SDIO8686", u"DriverVersion"); },
                    "00.00-00 ", "9.70.3.p37 "},
        VersionCase{"firmware_version_missing", [] { DeleteValue(u"Comm\\SDIO8686", u"FWVersion"); },
                    "9.70.3-p37 ", "00.00.00.00 "},
        // The longest values that fit their buffers (80 and 100 bytes) make the longest texts.
        VersionCase{"longest",
                    [] {
                        PutText(u"Comm\\SDIO8686", u"DriverVersion", Repeat(u'D', 39));
                        PutText(u"Comm\\SDIO8686", u"FWVersion", Repeat(u'F', 49));
                    },
                    "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD ",
                    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF "}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- MAC address (kind 7) ---------------------------------------------------------------------

// An adapter record is exactly the 640 bytes of the first buffer on a 32-bit target (4-byte
// pointers and time_t, as on the unit) and larger on a 64-bit one, so one adapter fits the first
// buffer only on the unit; a list of two never does.
static_assert(2 * sizeof(IP_ADAPTER_INFO) > 640);
const std::string kRecord = std::to_string(sizeof(IP_ADAPTER_INFO));
constexpr bool kRecordFitsFirstBuffer = sizeof(IP_ADAPTER_INFO) <= 640;

std::string Query(const std::string& given, int rc, const std::string& size) {
    return "GetAdaptersInfo(0x*, " + given + ") = " + std::to_string(rc) + " (size " + size + ")";
}

// The two queries when the first answers 111 (the list is larger than the first buffer, or an
// overflow is forced): the second with a buffer of the size reported.
std::vector<std::string> Grown(size_t records) {
    std::string size = std::to_string(records * sizeof(IP_ADAPTER_INFO));
    return {Query("640", 111, size), Query(size, 0, size)};
}

// The two queries for a list of n records on this target: a list that fits the first buffer is
// asked for twice with it (only the second answer counts); a larger one grows the buffer.
std::vector<std::string> Listed(size_t records) {
    size_t needed = records * sizeof(IP_ADAPTER_INFO);
    if (needed > 640) return Grown(records);
    return {Query("640", 0, std::to_string(needed)), Query("640", 0, std::to_string(needed))};
}

// A query that fails with 31 every time, for the one-adapter list: where the record fits the
// first buffer both queries reach the failure; else the first asks for a larger buffer.
std::vector<std::string> FailingQueries() {
    if (kRecordFitsFirstBuffer) return {Query("640", 31, "640"), Query("640", 31, "640")};
    return {Query("640", 111, kRecord), Query(kRecord, 31, kRecord)};
}
const std::string kTwoRecords = std::to_string(2 * sizeof(IP_ADAPTER_INFO));

struct AddressFault {
    const char* kind;  // nullptr: none
    std::string target;
    int64_t count;
};
const AddressFault kNoFault{nullptr, "", 0};

struct AddressCase {
    const char* label;
    const char* profile;  // a file of tests/library/profiles, or "default"
    AddressFault fault;
    const char16_t* cached;  // "WiFiMAC" before the call, or nullptr
    const char* address;     // without its blank; nullptr: the call fails
    std::vector<std::string> queries;  // the GetAdaptersInfo lines
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.label; }

class WlanAddress : public WlanReportTest, public ::testing::WithParamInterface<AddressCase> {};

// Every failure gives the zero address with its blank, 0, and the debug line, and caches nothing.
TEST_P(WlanAddress, IsFoundInTheAdapterListOrFails) {
    const AddressCase& c = GetParam();
    if (std::string(c.profile) != "default") Use(Profile(c.profile));
    if (c.cached) PutText(u"Ident", u"WiFiMAC", c.cached);
    if (c.fault.kind) nv::fault_add(c.fault.kind, c.fault.target, c.fault.count, 0);
    Answer a = Get(7);
    EXPECT_TRUE(nvtest::TraceMatches(Calls({"GetAdaptersInfo"}), c.queries));
    if (c.address) {
        ExpectAnswer(a, 1, std::string(c.address) + " ");
        EXPECT_EQ(Calls({"NKDbgPrintfW"}), kNoCalls);
        EXPECT_EQ(IdentText(u"WiFiMAC"), c.address);
    } else {
        ExpectAnswer(a, 0, kNoWlanAddress);
        EXPECT_EQ(Calls({"NKDbgPrintfW"}), std::vector<std::string>{kNoAdapter});
        std::optional<std::string> before;
        if (c.cached) before = nv::utf8(c.cached);
        EXPECT_EQ(IdentText(u"WiFiMAC"), before);
    }
}

const char* const kFound = kUsiAddress.c_str();
const char16_t* const kCachedAddress = u"11.22.33.44.55.66";

INSTANTIATE_TEST_SUITE_P(
    , WlanAddress,
    ::testing::Values(
        // One adapter: fits the first buffer on the unit, grows it on a 64-bit host.
        AddressCase{"one_adapter", "default", kNoFault, nullptr, kFound, Listed(1)},
        AddressCase{"overflow_once", "default", {"adapters", "overflow", 1}, nullptr, kFound, Grown(1)},
        // Only the second answer counts.
        AddressCase{"overflow_every_time", "default", {"adapters", "overflow", -1}, nullptr, nullptr,
                    {Query("640", 111, kRecord), Query(kRecord, 111, kRecord)}},
        AddressCase{"query_fails", "default", {"adapters", "fail", -1}, nullptr, nullptr, FailingQueries()},
        AddressCase{"no_adapters", "adapters_none", kNoFault, nullptr, nullptr,
                    {Query("640", 232, "640"), Query("640", 232, "640")}},
        AddressCase{"adapter_missing", "adapters_other", kNoFault, nullptr, nullptr, Listed(1)},
        // Case, a longer and a shorter name are passed over; the first exact name gives the address.
        AddressCase{"first_exact_name", "adapters_near_names", kNoFault, nullptr, kFound, Listed(5)},
        // Two adapters: larger than the first buffer on every target.
        AddressCase{"name_filling_its_field_passed_over", "adapters_name_fills_field", kNoFault, nullptr, kFound,
                    Grown(2)},
        AddressCase{"name_running_on_past_the_wanted_name", "adapters_name_prefix_unterminated", kNoFault,
                    nullptr, nullptr, Listed(1)},
        AddressCase{"cached_address", "default", kNoFault, kCachedAddress, "11.22.33.44.55.66", {}},
        // The IP helper is looked up before the cache is consulted.
        AddressCase{"ip_helper_missing", "default", {"module", "iphlpapi.dll", -1}, nullptr, nullptr, {}},
        AddressCase{"ip_helper_missing_with_cached_address", "default", {"module", "iphlpapi.dll", -1},
                    kCachedAddress, nullptr, {}},
        AddressCase{"entry_missing", "default", {"export", "iphlpapi.dll!GetAdaptersInfo", -1}, nullptr,
                    nullptr, {}},
        AddressCase{"no_memory_for_first_buffer", "default", {"alloc", "640", -1}, nullptr, nullptr, {}},
        AddressCase{"no_memory_for_larger_buffer", "adapters_name_fills_field", {"alloc", kTwoRecords, -1},
                    nullptr, nullptr, {Query("640", 111, kTwoRecords)}}),
    [](const auto& info) { return std::string(info.param.label); });

// The IP helper is loaded once and kept; a failed load is tried again on the next call; the
// entry is looked up on every call.
TEST_F(WlanReportTest, IpHelperIsKeptOnceLoadedAndTriedAgainAfterAFailedLoad) {
    nv::fault_add("module", "iphlpapi.dll", 1, 0);
    ExpectAnswer(Get(7), 0, kNoWlanAddress);
    EXPECT_TRUE(nvtest::TraceMatches(Calls({"LoadLibraryW", "GetProcAddressW", "GetAdaptersInfo"}),
                                     {R"(LoadLibraryW("iphlpapi.dll") = null)",
                                      R"(GetProcAddressW(null, "GetAdaptersInfo") = null)"}));
    ExpectAnswer(Get(7), 1, kUsiAddress + " ");
    EXPECT_TRUE(nvtest::TraceMatches(Calls({"LoadLibraryW", "GetProcAddressW"}),
                                     {R"(LoadLibraryW("iphlpapi.dll") = 0x*)",
                                      R"(GetProcAddressW(0x*, "GetAdaptersInfo") = found)"}));
    ExpectAnswer(Get(7), 1, kUsiAddress + " ");
    EXPECT_TRUE(nvtest::TraceMatches(Calls({"LoadLibraryW", "GetProcAddressW", "GetAdaptersInfo"}),
                                     {R"(GetProcAddressW(0x*, "GetAdaptersInfo") = found)"}));
}

}  // namespace
