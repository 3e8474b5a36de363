// Backlight control, called as applications call it: norvane.dll loaded through the platform
// loader, each export looked up by name. Each call is checked by what it leaves in the
// backlight service's settings, by its trace (the key written, the service woken before the key
// is closed and the root flushed) and by the service having re-read its settings, and the
// handle table is empty after every call, on every path.
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library_fixture.h"

namespace {

using nvtest::Dword;
using nvtest::RegValue;

using nlohmann::json;

constexpr const char16_t* kKey = u"ControlPanel\\BackLight";
constexpr BYTE kGuard = 0xA5;

const std::string kCreate =
    R"(RegCreateKeyExW(HKEY_CURRENT_USER, "ControlPanel\\BackLight", 0, null, 0, 0x000F003F, null, 0x104, 2) = 0)";
const std::string kCreateRefused =
    R"(RegCreateKeyExW(HKEY_CURRENT_USER, "ControlPanel\\BackLight", 0, null, 0, 0x000F003F, null, -, *) = 5)";
const std::string kCloseAndFlush[] = {"RegCloseKey(0x104) = 0", "RegFlushKey(HKEY_CURRENT_USER) = 0"};

std::string Bytes4(DWORD v) {
    char b[32];
    std::snprintf(b, sizeof b, "[4: %02x %02x %02x %02x]", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return b;
}

std::string Write(const char* name, DWORD v, LONG rc = 0) {
    return std::string("RegSetValueExW(0x104, \"") + name + "\", 0, 4, " + Bytes4(v) + ", 4) = " + std::to_string(rc);
}

// Signalling one of the service's events: created (the service already owns it), set, closed.
std::vector<std::string> Signal(const char* event, const char* handle = "0x108") {
    return {std::string("CreateEventW(null, 0, 0, \"") + event + "\") = " + handle,
            std::string("SetEvent(") + handle + ") = 1", std::string("CloseHandle(") + handle + ") = 1"};
}

class BacklightTest : public nvtest::LibraryTest {
public:
    // The calls as the failure table makes them.
    BOOL Set(BYTE ac, BYTE battery) {
        const BYTE v[2] = {ac, battery};
        return set_(v);
    }
    // Reads into a record preset to sentinels, which must stay when the call fails.
    BOOL GetIntoSentinels() {
        BYTE v[2] = {0xEF, 0xBE};
        BOOL ok = get_(v);
        if (!ok) {
            EXPECT_EQ(v[0], 0xEF);
            EXPECT_EQ(v[1], 0xBE);
        }
        return ok;
    }
    BOOL Always(DWORD a) { return always_(a); }
    BOOL TurnOn(DWORD on) { return turnOn_(on); }

protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (HasFatalFailure()) return;
        set_ = Find<decltype(::SetBacklightValues)>("SetBacklightValues");
        get_ = Find<decltype(::GetBacklightValues)>("GetBacklightValues");
        turnOn_ = Find<decltype(::BacklightTurnOn)>("BacklightTurnOn");
        always_ = Find<decltype(::UseBackLightAlways)>("UseBackLightAlways");
        ASSERT_TRUE(set_ && get_ && turnOn_ && always_);
        Mark();
    }

    // Writes a setting straight through the platform (value missing: removes it), then starts a
    // new trace mark so that only the call under test is read.
    void Put(const char16_t* name, const std::optional<RegValue>& v) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
        if (v)
            ASSERT_EQ(RegSetValueExW(k, name, 0, v->type, v->bytes.data(), static_cast<DWORD>(v->bytes.size())), 0);
        else
            RegDeleteValueW(k, name);
        RegCloseKey(k);
        Mark();
    }
    static std::optional<RegValue> Stored(const char16_t* name) { return nvtest::StoredValue(HKEY_CURRENT_USER, kKey, name); }
    static json Event(const std::string& name) {
        json status = Status();
        for (auto& e : status["events"])
            if (e["name"] == name) return e;
        return json();
    }
    // Switches the light through the service's own event, outside the call under test.
    void SwitchLight(bool on) {
        HANDLE e = CreateEventW(nullptr, FALSE, FALSE, on ? u"BackLightTurnOnEvent" : u"BackLightTurnOffEvent");
        ASSERT_NE(e, nullptr);
        SetEvent(e);
        CloseHandle(e);
        Mark();
    }

    BOOL (*set_)(const BYTE*) = nullptr;
    BOOL (*get_)(BYTE*) = nullptr;
    BOOL (*turnOn_)(DWORD) = nullptr;
    BOOL (*always_)(DWORD) = nullptr;
};

// ---- SetBacklightValues ------------------------------------------------------------------

struct SetCase {
    const char* label;
    BYTE ac;       // byte 0
    BYTE battery;  // byte 1
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.label; }

class BacklightSet : public BacklightTest, public ::testing::WithParamInterface<SetCase> {};

// Battery brightness first, then AC, each zero-extended; the service is woken while the key is
// still open, and re-reads both values.
TEST_P(BacklightSet, WritesBatteryThenAcWakesTheServiceThenClosesAndFlushes) {
    const SetCase& c = GetParam();
    const BYTE values[2] = {c.ac, c.battery};
    EXPECT_EQ(set_(values), TRUE);

    std::vector<std::string> trace{kCreate, Write("Brightness", c.battery), Write("ACBrightness", c.ac)};
    for (auto& l : Signal("BackLightChangeEvent")) trace.push_back(l);
    trace.insert(trace.end(), std::begin(kCloseAndFlush), std::end(kCloseAndFlush));
    EXPECT_TRUE(nvtest::TraceMatches(Calls(), trace));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});

    EXPECT_EQ(Stored(u"Brightness"), Dword(c.battery));
    EXPECT_EQ(Stored(u"ACBrightness"), Dword(c.ac));
    auto b = Status()["backlight"];
    EXPECT_EQ(b["acBrightness"], c.ac);
    EXPECT_EQ(b["batteryBrightness"], c.battery);
    EXPECT_EQ(b["appliedBrightness"], c.battery);  // the default unit runs on battery
    EXPECT_EQ(b["settingsReloads"], 1);
    auto e = Event("BackLightChangeEvent");
    EXPECT_EQ(e["count"], 1);
    EXPECT_EQ(e["signalled"], false);  // the service took the signal
}

INSTANTIATE_TEST_SUITE_P(Values, BacklightSet,
                         ::testing::Values(SetCase{"typical", 30, 90}, SetCase{"both_zero", 0, 0},
                                           // Bytes above 127 must not be sign-extended.
                                           SetCase{"high_bytes_zero_extended", 255, 128},
                                           SetCase{"above_100_accepted", 200, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- GetBacklightValues ------------------------------------------------------------------

struct GetCase {
    const char* label;
    std::optional<RegValue> brightness;    // none: the value is missing
    std::optional<RegValue> acBrightness;
    BYTE ac;
    BYTE battery;
};
void PrintTo(const GetCase& c, std::ostream* os) { *os << c.label; }

class BacklightGet : public BacklightTest, public ::testing::WithParamInterface<GetCase> {};

// Byte 1 from "Brightness", then byte 0 from "ACBrightness", each the low byte of at most four
// raw bytes; nothing beyond the two bytes is written.
TEST_P(BacklightGet, ReadsBatteryThenAcIntoTheTwoBytes) {
    const GetCase& c = GetParam();
    Put(u"Brightness", c.brightness);
    Put(u"ACBrightness", c.acBrightness);
    BYTE buffer[4] = {kGuard, 0xEF, 0xBE, kGuard};
    EXPECT_EQ(get_(buffer + 1), TRUE);
    EXPECT_EQ(buffer[1], c.ac);
    EXPECT_EQ(buffer[2], c.battery);
    EXPECT_EQ(buffer[0], kGuard);
    EXPECT_EQ(buffer[3], kGuard);
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(), {kCreate, R"(RegQueryValueExW(0x104, "Brightness", null, null, *, 4) = *)",
                  R"(RegQueryValueExW(0x104, "ACBrightness", null, null, *, 4) = *)", kCloseAndFlush[0],
                  kCloseAndFlush[1]}));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Values, BacklightGet,
    ::testing::Values(
        GetCase{"typical", Dword(60), Dword(80), 80, 60},
        GetCase{"stored_300_reads_as_44", Dword(300), Dword(80), 80, 44},
        GetCase{"only_low_bytes", Dword(0xAABBCCDD), Dword(0x11223344), 0x44, 0xDD},
        GetCase{"both_missing_read_as_0", std::nullopt, std::nullopt, 0, 0},
        GetCase{"battery_missing", std::nullopt, Dword(70), 70, 0},
        // Another type that fits in four bytes is taken as its raw bytes.
        GetCase{"two_byte_binary_taken_raw", RegValue{REG_BINARY, {0x2C, 0x01}}, Dword(5), 5, 0x2C},
        // A value longer than four bytes cannot be read and counts as missing.
        GetCase{"ten_byte_text_reads_as_0", RegValue{REG_SZ, {'4', 0, '2', 0, '0', 0, '0', 0, 0, 0}}, Dword(5), 5,
                0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(BacklightTest, GetBacklightValuesWithoutTheKeyCreatesItAndReadsZero) {
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, kKey), 0);
    Mark();
    BYTE values[2] = {0xEF, 0xBE};
    EXPECT_EQ(get_(values), TRUE);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 0);
    // Disposition 1: the key was created.
    EXPECT_TRUE(nvtest::LineMatches(
        R"(RegCreateKeyExW(HKEY_CURRENT_USER, "ControlPanel\\BackLight", 0, null, 0, 0x000F003F, null, 0x104, 1) = 0)",
        Calls().at(0)));
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &k), 0);
    if (k) RegCloseKey(k);
    EXPECT_EQ(Stored(u"Brightness"), std::nullopt);  // created empty
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

// ---- BacklightTurnOn ---------------------------------------------------------------------

struct TurnOnCase {
    const char* label;
    DWORD on;
    const char* event;
    bool lit;
};
void PrintTo(const TurnOnCase& c, std::ostream* os) { *os << c.label; }

class BacklightTurnOnCalls : public BacklightTest, public ::testing::WithParamInterface<TurnOnCase> {};

// Any non-zero argument turns the light on; the settings are not touched.
TEST_P(BacklightTurnOnCalls, SignalsItsEventOnly) {
    const TurnOnCase& c = GetParam();
    SwitchLight(!c.lit);
    EXPECT_EQ(turnOn_(c.on), TRUE);
    EXPECT_TRUE(nvtest::TraceMatches(Calls(), Signal(c.event, "0x104")));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    EXPECT_EQ(Status()["backlight"]["on"], c.lit);
    EXPECT_EQ(Event(c.event)["count"], 1);
    EXPECT_EQ(Status()["backlight"]["settingsReloads"], 0);
}

INSTANTIATE_TEST_SUITE_P(Values, BacklightTurnOnCalls,
                         ::testing::Values(TurnOnCase{"on_1", 1, "BackLightTurnOnEvent", true},
                                           TurnOnCase{"on_7", 7, "BackLightTurnOnEvent", true},
                                           TurnOnCase{"on_all_bits", 0xFFFFFFFF, "BackLightTurnOnEvent", true},
                                           TurnOnCase{"off_0", 0, "BackLightTurnOffEvent", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- UseBackLightAlways --------------------------------------------------------------------

struct Timeouts {
    std::optional<DWORD> battery, saved, ac;  // none: the value is missing
};

struct AlwaysCase {
    const char* label;
    Timeouts before;
    DWORD always;
    DWORD battery, saved, ac;  // stored afterwards
};
void PrintTo(const AlwaysCase& c, std::ostream* os) { *os << c.label; }

class BacklightAlways : public BacklightTest, public ::testing::WithParamInterface<AlwaysCase> {
protected:
    void PutTimeouts(const Timeouts& t) {
        auto v = [](std::optional<DWORD> d) { return d ? std::optional<RegValue>(Dword(*d)) : std::nullopt; };
        Put(u"BatteryTimeout", v(t.battery));
        Put(u"BatteryTimeoutUnchecked", v(t.saved));
        Put(u"ACTimeout", v(t.ac));
    }
};

TEST_P(BacklightAlways, SetsAsideOrRestoresTheBatteryTimeout) {
    const AlwaysCase& c = GetParam();
    PutTimeouts(c.before);
    EXPECT_EQ(always_(c.always), TRUE);
    EXPECT_EQ(Stored(u"BatteryTimeout"), Dword(c.battery));
    EXPECT_EQ(Stored(u"BatteryTimeoutUnchecked"), Dword(c.saved));
    EXPECT_EQ(Stored(u"ACTimeout"), Dword(c.ac));
    EXPECT_EQ(Event("BackLightChangeEvent")["count"], 1);
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Values, BacklightAlways,
    ::testing::Values(
        AlwaysCase{"enter_saves_battery_clears_ac", {60, 0, 120}, 1, 0, 60, 0},
        AlwaysCase{"enter_any_non_zero", {60, 0, 120}, 7, 0, 60, 0},
        // A battery time-out of 0 does not overwrite the one already set aside.
        AlwaysCase{"enter_twice_keeps_first_saved", {0, 60, 0}, 1, 0, 60, 0},
        // A non-zero battery time-out replaces an older saved one.
        AlwaysCase{"enter_with_battery_and_saved", {90, 60, 120}, 1, 0, 90, 0},
        AlwaysCase{"leave_restores_saved", {0, 60, 0}, 0, 60, 0, 0},
        // The AC time-out was not set aside: leaving keeps whatever it holds.
        AlwaysCase{"leave_keeps_ac", {0, 60, 45}, 0, 60, 0, 45},
        // Nothing saved: the current battery time-out stays.
        AlwaysCase{"leave_nothing_saved_keeps_battery_and_ac", {30, 0, 120}, 0, 30, 0, 120},
        AlwaysCase{"leave_saved_wins_over_battery", {90, 60, 120}, 0, 60, 0, 120},
        AlwaysCase{"enter_all_missing", {}, 1, 0, 0, 0},
        AlwaysCase{"leave_all_missing", {}, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// Reads the three time-outs, writes them in the same order, wakes the service, then closes
// and flushes; the service sees the always-on mode come and go.
TEST_F(BacklightTest, AlwaysOnSequenceFromTheServicesView) {
    Put(u"BatteryTimeout", Dword(60));
    Put(u"BatteryTimeoutUnchecked", Dword(0));
    Put(u"ACTimeout", Dword(120));

    ASSERT_EQ(always_(1), TRUE);
    std::vector<std::string> trace{
        kCreate,
        R"(RegQueryValueExW(0x104, "BatteryTimeout", null, null, [4: 3c 00 00 00], 4) = 0 (size 4))",
        R"(RegQueryValueExW(0x104, "BatteryTimeoutUnchecked", null, null, [4: 00 00 00 00], 4) = 0 (size 4))",
        R"(RegQueryValueExW(0x104, "ACTimeout", null, null, [4: 78 00 00 00], 4) = 0 (size 4))",
        Write("BatteryTimeout", 0), Write("BatteryTimeoutUnchecked", 60), Write("ACTimeout", 0)};
    for (auto& l : Signal("BackLightChangeEvent")) trace.push_back(l);
    trace.insert(trace.end(), std::begin(kCloseAndFlush), std::end(kCloseAndFlush));
    EXPECT_TRUE(nvtest::TraceMatches(Calls(), trace));
    auto b = Status()["backlight"];
    EXPECT_EQ(b["alwaysOn"], true);
    EXPECT_EQ(b["batteryTimeout"], 0);
    EXPECT_EQ(b["acTimeout"], 0);
    EXPECT_EQ(b["savedBatteryTimeout"], 60);

    ASSERT_EQ(always_(1), TRUE);
    EXPECT_EQ(Stored(u"BatteryTimeoutUnchecked"), Dword(60));

    ASSERT_EQ(always_(0), TRUE);
    EXPECT_EQ(Stored(u"BatteryTimeout"), Dword(60));
    EXPECT_EQ(Stored(u"BatteryTimeoutUnchecked"), Dword(0));
    EXPECT_EQ(Stored(u"ACTimeout"), Dword(0));
    b = Status()["backlight"];
    EXPECT_EQ(b["alwaysOn"], false);
    EXPECT_EQ(b["batteryTimeout"], 60);
    EXPECT_EQ(b["acTimeout"], 0);
    EXPECT_EQ(b["savedBatteryTimeout"], 0);
    EXPECT_EQ(b["settingsReloads"], 3);
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

// ---- Failures ------------------------------------------------------------------------------

TEST_F(BacklightTest, NullRecordIsRefusedWithoutTouchingAnything) {
    EXPECT_EQ(set_(nullptr), FALSE);
    EXPECT_EQ(get_(nullptr), FALSE);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
    EXPECT_EQ(Event("BackLightChangeEvent")["count"], 0);
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

// One export call against a unit with a fault in force.
struct FaultCase {
    const char* label;
    const char* kind;
    const char* target;
    std::function<BOOL(BacklightTest&)> call;  // set up the call's own state
    BOOL result;
    std::vector<std::string> trace;
    std::vector<std::pair<const char16_t*, DWORD>> stored;  // settings afterwards
    int changeEvents;                                       // times the service was woken
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

class BacklightFaults : public BacklightTest, public ::testing::WithParamInterface<FaultCase> {};

// The default unit holds ACBrightness 80, Brightness 60, time-outs 60 / 0 / 120.
std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
const std::vector<std::string> kClose(std::begin(kCloseAndFlush), std::end(kCloseAndFlush));
const std::vector<std::string> kAlwaysReads = {
    R"(RegQueryValueExW(0x104, "BatteryTimeout", null, null, *, 4) = 0 (size 4))",
    R"(RegQueryValueExW(0x104, "BatteryTimeoutUnchecked", null, null, *, 4) = 0 (size 4))",
    R"(RegQueryValueExW(0x104, "ACTimeout", null, null, *, 4) = 0 (size 4))"};

TEST_P(BacklightFaults, FailsAsTheFailingStepRequires) {
    const FaultCase& c = GetParam();
    nv::fault_add(c.kind, c.target, -1, ERROR_ACCESS_DENIED);
    Mark();
    EXPECT_EQ(c.call(*this), c.result);
    EXPECT_TRUE(nvtest::TraceMatches(Calls(), c.trace));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    nv::fault_clear();  // to look at the settings
    for (auto& [name, v] : c.stored) EXPECT_EQ(Stored(name), Dword(v)) << nv::utf8(name);
    EXPECT_EQ(Event("BackLightChangeEvent")["count"], c.changeEvents);
    EXPECT_EQ(Status()["backlight"]["settingsReloads"], c.changeEvents);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BacklightFaults,
    ::testing::Values(
        // The settings key cannot be opened or created: FALSE, no event, the failing call's
        // error left for the caller.
        FaultCase{"set_key_refused", "regkey", "HKCU\\ControlPanel\\BackLight",
                  [](BacklightTest& t) {
                      BOOL ok = t.Set(30, 90);
                      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
                      return ok;
                  },
                  FALSE, {kCreateRefused}, {{u"Brightness", 60}, {u"ACBrightness", 80}}, 0},
        FaultCase{"get_key_refused", "regkey", "HKCU\\ControlPanel\\BackLight",
                  [](BacklightTest& t) { return t.GetIntoSentinels(); }, FALSE, {kCreateRefused},
                  {}, 0},
        FaultCase{"always_key_refused", "regkey", "HKCU\\ControlPanel\\BackLight",
                  [](BacklightTest& t) { return t.Always(1); }, FALSE,
                  {kCreateRefused}, {{u"BatteryTimeout", 60}, {u"ACTimeout", 120}}, 0},
        // A failed brightness write: FALSE, no event; the key is still closed and flushed.
        FaultCase{"set_battery_write_fails", "regvalue", "HKCU\\ControlPanel\\BackLight\\Brightness",
                  [](BacklightTest& t) { return t.Set(30, 90); }, FALSE,
                  Lines({{kCreate, Write("Brightness", 90, 5)}, kClose}),
                  {{u"Brightness", 60}, {u"ACBrightness", 80}}, 0},
        // "Brightness" is already written when "ACBrightness" fails, and stays.
        FaultCase{"set_ac_write_fails", "regvalue", "HKCU\\ControlPanel\\BackLight\\ACBrightness",
                  [](BacklightTest& t) { return t.Set(30, 90); }, FALSE,
                  Lines({{kCreate, Write("Brightness", 90), Write("ACBrightness", 30, 5)}, kClose}),
                  {{u"Brightness", 90}, {u"ACBrightness", 80}}, 0},
        // Failed time-out writes are not reported; the service is woken all the same.
        FaultCase{"always_saved_write_fails", "regvalue", "HKCU\\ControlPanel\\BackLight\\BatteryTimeoutUnchecked",
                  [](BacklightTest& t) { return t.Always(1); }, TRUE,
                  Lines({{kCreate}, kAlwaysReads,
                         {Write("BatteryTimeout", 0), Write("BatteryTimeoutUnchecked", 60, 5), Write("ACTimeout", 0)},
                         Signal("BackLightChangeEvent"), kClose}),
                  {{u"BatteryTimeout", 0}, {u"BatteryTimeoutUnchecked", 0}, {u"ACTimeout", 0}}, 1},
        // The event cannot be created: FALSE, and the writes made stay.
        FaultCase{"set_event_fails", "event", "BackLightChangeEvent",
                  [](BacklightTest& t) { return t.Set(30, 90); }, FALSE,
                  Lines({{kCreate, Write("Brightness", 90), Write("ACBrightness", 30),
                          R"(CreateEventW(null, 0, 0, "BackLightChangeEvent") = null)"},
                         kClose}),
                  {{u"Brightness", 90}, {u"ACBrightness", 30}}, 0},
        FaultCase{"always_event_fails", "event", "BackLightChangeEvent",
                  [](BacklightTest& t) { return t.Always(1); }, FALSE,
                  Lines({{kCreate}, kAlwaysReads,
                         {Write("BatteryTimeout", 0), Write("BatteryTimeoutUnchecked", 60), Write("ACTimeout", 0),
                          R"(CreateEventW(null, 0, 0, "BackLightChangeEvent") = null)"},
                         kClose}),
                  {{u"BatteryTimeout", 0}, {u"BatteryTimeoutUnchecked", 60}, {u"ACTimeout", 0}}, 0},
        FaultCase{"turn_on_event_fails", "event", "BackLightTurnOnEvent",
                  [](BacklightTest& t) {
                      BOOL ok = t.TurnOn(1);
                      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
                      return ok;
                  },
                  FALSE, {R"(CreateEventW(null, 0, 0, "BackLightTurnOnEvent") = null)"}, {}, 0},
        FaultCase{"turn_off_event_fails", "event", "BackLightTurnOffEvent",
                  [](BacklightTest& t) {
                      BOOL ok = t.TurnOn(0);
                      EXPECT_EQ(BacklightTest::Status()["backlight"]["on"], true);  // still lit
                      return ok;
                  },
                  FALSE, {R"(CreateEventW(null, 0, 0, "BackLightTurnOffEvent") = null)"}, {}, 0}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
