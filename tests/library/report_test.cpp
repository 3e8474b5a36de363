// The system information report, called as applications call it: norvane.dll loaded through the
// platform loader and GetSystemInfo looked up by name. Every call gets a caller buffer preset to
// a sentinel, so a test sees exactly which units were written; none may change past the kind's
// longest text, and no handle (modules aside) may stay open after any call.
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "report_fixture.h"

namespace {

using namespace reporttest;

const std::string kNoBluetoothAddress = "00.00.00.00.00.00";

// ---- The dispatcher ---------------------------------------------------------------------------

TEST_F(ReportTest, KindAboveTenOrNullTextReturnsZeroAtOnce) {
    for (DWORD kind : {11u, 12u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(kind);
        ExpectAnswer(Get(kind), 0, kUntouched);
        EXPECT_EQ(Calls(), std::vector<std::string>{});
    }
    for (DWORD kind = 0; kind <= 11; ++kind) {
        SCOPED_TRACE(kind);
        Mark();
        EXPECT_EQ(get_(kind, nullptr), 0);
        EXPECT_EQ(Calls(), std::vector<std::string>{});
    }
}

// ---- Kinds that come straight from the unit: model, build stamps, serial number ------------

struct UnitCase {
    const char* label;
    const char* profile;  // a file of tests/library/profiles, or "default"
    DWORD kind;
    const char* text;
};

void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.label; }

class ReportUnitKinds : public ReportTest, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(ReportUnitKinds, GivesTheUnitsTextAndOne) {
    const UnitCase& c = GetParam();
    if (std::string(c.profile) != "default") Use(Profile(c.profile));
    ExpectAnswer(Get(c.kind), 1, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    , ReportUnitKinds,
    ::testing::Values(
        UnitCase{"model", "default", 0, "NV7200"},
        UnitCase{"model_of_nine_characters", "model_9", 0, "NV7200XYZ"},
        UnitCase{"boot_loader_stamp", "default", 1, "2009.11.03  05.54.48"},
        UnitCase{"system_stamp", "default", 2, "2009.11.05  14.20.07"},
        // Numbers at the widest of their fields fill the text exactly.
        UnitCase{"stamp_at_its_widest", "stamps_wide", 2, "9999.99.99  99.99.99"},
        // Wider numbers run on; the caller's buffer still gets only 20 characters.
        UnitCase{"stamp_wider_than_its_fields", "stamps_wide", 1, "123456.1000.1000  10"},
        UnitCase{"serial", "default", 3, "NV72A0911030017"},
        // Sixteen characters and no zero byte: the library supplies the end.
        UnitCase{"serial_of_sixteen_characters", "serial_16", 3, "ABCDEFGHIJKLMNOP"},
        UnitCase{"serial_of_ten_characters", "serial_10", 3, "ABCDEFGHIJ"},
        UnitCase{"serial_ends_at_first_zero_byte", "serial_10_then_bytes", 3, "ABCDEFGHIJ"}),
    [](const auto& info) { return std::string(info.param.label); });

// The stamps are read in kernel mode, and the caller's mode is what it was before, whichever.
TEST_F(ReportTest, BuildStampsAreReadInKernelModeAndThePreviousModeRestored) {
    struct Row {
        DWORD kind;
        const char* address;
        BOOL callerMode;
    };
    for (const Row& row : {Row{1, "0xA0070100", FALSE}, Row{2, "0xA0400100", FALSE},
                           Row{1, "0xA0070100", TRUE}}) {
        SCOPED_TRACE(std::to_string(row.kind) + (row.callerMode ? " from kernel mode" : ""));
        SetKMode(row.callerMode);
        EXPECT_EQ(Get(row.kind).result, 1);
        std::string before = row.callerMode ? "1" : "0";
        EXPECT_TRUE(nvtest::TraceMatches(
            Calls(), {"SetKMode(1) = " + before,
                      std::string("NvReadKernelMemory(") + row.address + ", [24: *], 24) = 1",
                      "SetKMode(" + before + ") = 1"}));
        EXPECT_EQ(SetKMode(FALSE), row.callerMode);
    }
}

// The model name and the serial number come from the kernel; when its call fails, 0 and the
// caller's text as it was.
TEST_F(ReportTest, FailingKernelCallReturnsZeroTextUntouched) {
    struct Row {
        DWORD kind;
        const char* code;
        const char* call;
    };
    for (const Row& row : {Row{0, "0x01010004", "KernelIoControl(0x01010004, [4: 02 01 00 00], 4, *, 20, *) = 0"},
                           Row{3, "0x01010054", "KernelIoControl(0x01010054, null, 0, *, 16, *) = 0"}}) {
        SCOPED_TRACE(row.kind);
        nv::fault_add("oem", row.code, -1, 0);
        ExpectAnswer(Get(row.kind), 0, kUntouched);
        EXPECT_TRUE(nvtest::TraceMatches(Calls(), {row.call}));
    }
}

// ---- Bluetooth (kinds 8 and 9) ----------------------------------------------------------------

// The driver's address has bits above the 48 set; they never reach the text or the cache. Once
// cached, the address is not read again, though the entry is looked up again on every call.
TEST_F(ReportTest, BluetoothAddressIsReadOnceAndCachedWithoutTheBlank) {
    Use(Profile("bluetooth_high"));
    ExpectAnswer(Get(9), 1, "00.12.34.56.78.9a ");
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(),
        {R"(LoadLibraryW("btdrt.dll") = 0x*)",
         R"(GetProcAddressW(0x*, "BthReadLocalAddr") = found)",
         R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Ident", 0, 0x00000000, 0x*) = 0)",
         R"(RegQueryValueExW(0x*, "BTMAC", null, null, null, 0) = 2)",
         "RegCloseKey(0x*) = 0",
         "BthReadLocalAddr(0x*) = 0",
         R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Ident", 0, 0x00000000, 0x*) = 0)",
         R"(RegSetValueExW(0x*, "BTMAC", 0, 1, [36: *], 36) = 0)",
         "RegCloseKey(0x*) = 0",
         "RegFlushKey(HKEY_LOCAL_MACHINE) = 0"}));
    EXPECT_EQ(IdentText(u"BTMAC"), "00.12.34.56.78.9a");

    ExpectAnswer(Get(8), 1, "SEM-BTTM47C2SA");
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls({"LoadLibraryW", "GetProcAddressW", "BthReadLocalAddr", "RegSetValueExW"}),
        {R"(GetProcAddressW(0x*, "BthReadLocalAddr") = found)"}));
    ExpectAnswer(Get(9), 1, "00.12.34.56.78.9a ");
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls({"LoadLibraryW", "GetProcAddressW", "BthReadLocalAddr", "RegSetValueExW"}),
        {R"(GetProcAddressW(0x*, "BthReadLocalAddr") = found)"}));
}

// Whatever the cache holds is reported as it stands, and the address is never read.
TEST_F(ReportTest, CachedBluetoothAddressIsTakenAsItIs) {
    PutText(u"Ident", u"BTMAC", u"aa.bb.cc.dd.ee.ff");
    ExpectAnswer(Get(9), 1, "aa.bb.cc.dd.ee.ff ");
    ExpectAnswer(Get(8), 1, "SEM-BTTM47C2SA");
    Reload();
    ExpectAnswer(Get(8), 1, "SEM-BTTM47C2SA");
    EXPECT_EQ(Calls({"BthReadLocalAddr"}), std::vector<std::string>{});
    EXPECT_EQ(IdentText(u"BTMAC"), "aa.bb.cc.dd.ee.ff");
}

struct BluetoothFault {
    const char* label;
    const char* kind;
    const char* target;
    bool cached;                    // "BTMAC" present before the calls
    std::vector<std::string> trace;  // of the first kind 9 call
};

void PrintTo(const BluetoothFault& c, std::ostream* os) { *os << c.label; }

class ReportBluetoothFaults : public ReportTest, public ::testing::WithParamInterface<BluetoothFault> {};

// Kind 9 writes the failure text (no trailing blank) and 0; kind 8 then returns 0 without
// writing. A missing library or entry fails even with the address cached, since the cache is
// consulted only after the lookup; the library is tried again on the next call, and once the
// fault is gone the report works.
TEST_P(ReportBluetoothFaults, FailWithTheZeroAddressAndRecoverOnceMended) {
    const BluetoothFault& c = GetParam();
    if (c.cached) PutText(u"Ident", u"BTMAC", u"aa.bb.cc.dd.ee.ff");
    int64_t fault = nv::fault_add(c.kind, c.target, -1, 0);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        ExpectAnswer(Get(9), 0, kNoBluetoothAddress);
        // A library that loaded is kept; one that did not is tried again.
        auto trace = c.trace;
        if (call > 0 && std::string(c.kind) != "module") trace.erase(trace.begin());
        EXPECT_TRUE(nvtest::TraceMatches(Calls(), trace));
        ExpectAnswer(Get(8), 0, kUntouched);
    }
    EXPECT_EQ(IdentText(u"BTMAC"), c.cached ? std::optional<std::string>("aa.bb.cc.dd.ee.ff") : std::nullopt);

    nv::fault_clear(fault);
    ExpectAnswer(Get(9), 1, c.cached ? "aa.bb.cc.dd.ee.ff " : "00.12.34.56.78.9a ");
    ExpectAnswer(Get(8), 1, "SEM-BTTM47C2SA");
    EXPECT_EQ(IdentText(u"BTMAC"), c.cached ? "aa.bb.cc.dd.ee.ff" : "00.12.34.56.78.9a");
}

INSTANTIATE_TEST_SUITE_P(
    , ReportBluetoothFaults,
    ::testing::Values(
        BluetoothFault{"driver_library_missing", "module", "btdrt.dll", true,
                       {R"(LoadLibraryW("btdrt.dll") = null)",
                        R"(GetProcAddressW(null, "BthReadLocalAddr") = null)"}},
        BluetoothFault{"entry_missing", "export", "btdrt.dll!BthReadLocalAddr", true,
                       {R"(LoadLibraryW("btdrt.dll") = 0x*)",
                        R"(GetProcAddressW(0x*, "BthReadLocalAddr") = null)"}},
        BluetoothFault{"entry_missing_uncached", "export", "btdrt.dll!BthReadLocalAddr", false,
                       {R"(LoadLibraryW("btdrt.dll") = 0x*)",
                        R"(GetProcAddressW(0x*, "BthReadLocalAddr") = null)"}},
        BluetoothFault{"address_unreadable", "bluetooth", "address", false,
                       {R"(LoadLibraryW("btdrt.dll") = 0x*)",
                        R"(GetProcAddressW(0x*, "BthReadLocalAddr") = found)",
                        R"(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "Ident", 0, 0x00000000, 0x*) = 0)",
                        R"(RegQueryValueExW(0x*, "BTMAC", null, null, null, 0) = 2)",
                        "RegCloseKey(0x*) = 0",
                        "BthReadLocalAddr(0x*) = 31"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Without its key the identity cache keeps nothing: every call reads the address again, the
// library never creates the key, and the flush after the attempted write still happens.
TEST_F(ReportTest, IdentityCacheMissingOrRefusedStoresNothing) {
    struct Row {
        const char* label;
        std::function<void()> arrange;
        bool keyExists;  // afterwards, with the fault gone
    };
    const Row rows[] = {
        {"missing", [] { DeleteKey(u"Ident"); }, false},
        {"refused", [] { nv::fault_add("regkey", "HKLM\\Ident", -1, 0); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Use("default");
        row.arrange();
        for (int call = 0; call < 2; ++call) {
            ExpectAnswer(Get(9), 1, "00.12.34.56.78.9a ");
            EXPECT_TRUE(nvtest::TraceMatches(
                Calls({"BthReadLocalAddr", "RegSetValueExW", "RegFlushKey"}),
                {"BthReadLocalAddr(0x*) = 0", "RegFlushKey(HKEY_LOCAL_MACHINE) = 0"}));
        }
        nv::fault_clear();
        HKEY k = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, 0, &k),
                  row.keyExists ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        if (k) RegCloseKey(k);
        EXPECT_EQ(IdentText(u"BTMAC"), std::nullopt);
    }
}

// ---- Scanner (kind 10) ------------------------------------------------------------------------

struct ScannerCase {
    const char* label;
    std::function<void()> arrange;
    const char* text;
};

void PrintTo(const ScannerCase& c, std::ostream* os) { *os << c.label; }

class ReportScanner : public ReportTest, public ::testing::WithParamInterface<ScannerCase> {};

// Always 1; the default text when the key or the value is missing; the debug line carries the
// text (its own blank and the line's).
TEST_P(ReportScanner, GivesTheVersionOrTheDefaultAndOne) {
    const ScannerCase& c = GetParam();
    c.arrange();
    ExpectAnswer(Get(10), 1, c.text);
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls({"NKDbgPrintfW"}),
        {std::string(R"(NKDbgPrintfW("GetScannerModuleName = )") + c.text + R"( \r\n"))"}));
}

INSTANTIATE_TEST_SUITE_P(
    , ReportScanner,
    ::testing::Values(
        ScannerCase{"present", [] {}, "SE955 NBRPUCAM "},
        ScannerCase{"key_missing", [] { DeleteKey(u"Drivers\\BuiltIn\\BSCANNER"); }, "SE955 "},
        ScannerCase{"key_refused",
                    [] { nv::fault_add("regkey", "HKLM\\Drivers\\BuiltIn\\BSCANNER", -1, 0); },
                    "SE955 "},
        ScannerCase{"value_missing",
                    [] { DeleteValue(u"Drivers\\BuiltIn\\BSCANNER", u"Scanner_Version"); },
                    "SE955 "},
        ScannerCase{"value_of_another_name_only",
                    [] {
                        DeleteValue(u"Drivers\\BuiltIn\\BSCANNER", u"Scanner_Version");
                        PutText(u"Drivers\\BuiltIn\\BSCANNER", u"Scanner_Type", u"SE4500");
                    },
                    "SE955 "},
        ScannerCase{"empty_text",
                    [] { PutText(u"Drivers\\BuiltIn\\BSCANNER", u"Scanner_Version", u""); }, " "}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Values of any type and size under the keys the report reads -----------------------------

// What a value becomes when read into a buffer of `capacity` units.
struct Payload {
    const char* label;
    DWORD type;
    std::function<std::vector<BYTE>(size_t capacity)> bytes;
    std::function<std::string(size_t capacity)> readsAs;
};

const Payload kPayloads[] = {
    {"dword", REG_DWORD, [](size_t) { return std::vector<BYTE>{0x41, 0, 0x42, 0}; },
     [](size_t) { return std::string("AB"); }},
    {"zero_bytes", REG_SZ, [](size_t) { return std::vector<BYTE>{}; },
     [](size_t) { return std::string(); }},
    {"one_byte", REG_SZ, [](size_t) { return std::vector<BYTE>{0x41}; },
     [](size_t) { return std::string("A"); }},
    {"seven_bytes", REG_SZ, [](size_t) { return std::vector<BYTE>{0x41, 0, 0x42, 0, 0x43, 0, 0x44}; },
     [](size_t) { return std::string("ABCD"); }},
    {"binary_with_zero_inside", REG_BINARY, [](size_t) { return std::vector<BYTE>{0x41, 0, 0, 0, 0x42, 0}; },
     [](size_t) { return std::string("A"); }},
    // The last unit of the buffer becomes the terminator.
    {"fills_buffer_unterminated", REG_SZ, [](size_t cap) { return Units(u'Z', cap); },
     [](size_t cap) { return std::string(cap - 1, 'Z'); }},
    {"one_unit_too_large", REG_SZ, [](size_t cap) { return Units(u'Z', cap + 1); },
     [](size_t) { return std::string(); }},
    {"2000_bytes", REG_SZ, [](size_t) { return Units(u'Y', 1000); }, [](size_t) { return std::string(); }},
    {"100_kilobytes", REG_BINARY, [](size_t) { return std::vector<BYTE>(100 * 1024, 0x41); },
     [](size_t) { return std::string(); }},
};

struct ValueTarget {
    const char* label;
    DWORD kind;
    const char16_t* path;
    const char16_t* name;
    size_t capacity;  // units the report reads the value into
    bool found;       // true: the text is the value and one blank, result 1; false: 0, untouched
};

void PrintTo(const ValueTarget& c, std::ostream* os) { *os << c.label; }

class ReportBadValues : public ReportTest, public ::testing::WithParamInterface<ValueTarget> {};

// Every payload gives a result the report allows and a text bounded by its read buffer and by the
// kind's longest text; the Get helper checks that nothing past it changed.
TEST_P(ReportBadValues, GiveABoundedTextNeverMore) {
    const ValueTarget& t = GetParam();
    for (const Payload& p : kPayloads) {
        SCOPED_TRACE(p.label);
        Reload();
        PutValue(t.path, t.name, p.type, p.bytes(t.capacity));
        Answer a = Get(t.kind);
        if (t.found)
            ExpectAnswer(a, 1, p.readsAs(t.capacity) + " ");
        else
            ExpectAnswer(a, 0, kUntouched);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , ReportBadValues,
    ::testing::Values(
        ValueTarget{"scanner_version", 10, u"Drivers\\BuiltIn\\BSCANNER", u"Scanner_Version", 260, true},
        ValueTarget{"cached_bluetooth_address", 9, u"Ident", u"BTMAC", 32, true},
        ValueTarget{"cached_wlan_module", 4, u"Ident", u"WiFiModule", 10, true},
        ValueTarget{"cached_wlan_address", 7, u"Ident", u"WiFiMAC", 30, true},
        ValueTarget{"usi_driver_version", 5, u"Comm\\SDIO8686", u"DriverVersion", 40, true},
        ValueTarget{"usi_firmware_version", 6, u"Comm\\SDIO8686", u"FWVersion", 50, true},
        // No other active driver is a wireless LAN one: an unreadable name or key fails the scan.
        ValueTarget{"active_driver_name", 4, u"Drivers\\Active\\14", u"Name", 10, false},
        ValueTarget{"active_driver_key", 4, u"Drivers\\Active\\14", u"Key", 260, false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
