// Shell and display control, called as applications call it: norvane.dll loaded through the
// platform loader, each export looked up by name. HideTaskBar is checked by the key's default
// value, by its trace (the task bar looked up, the setting written, the notification posted
// before the key is closed and the root flushed) and by the task bar having re-read it;
// DisplayRotate by the mode it asks for and the orientation the display driver holds.
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "library_fixture.h"

namespace {

using nlohmann::json;

constexpr const char16_t* kKey = u"Software\\Microsoft\\Shell\\AutoHide";
constexpr const char* kKeyFault = "HKLM\\Software\\Microsoft\\Shell\\AutoHide";

const std::string kFind = R"(FindWindowW("HHTaskBar", null) = 0x10010)";
const std::string kFindNone = R"(FindWindowW("HHTaskBar", null) = null)";
const std::string kCreate =
    R"(RegCreateKeyExW(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Shell\\AutoHide", 0, null, 0, 0x000F003F, null, 0x104, 2) = 0)";
const std::string kCreateNew =
    R"(RegCreateKeyExW(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Shell\\AutoHide", 0, null, 0, 0x000F003F, null, 0x104, 1) = 0)";
const std::string kCreateRefused =
    R"(RegCreateKeyExW(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Shell\\AutoHide", 0, null, 0, 0x000F003F, null, -, *) = 5)";
const std::string kPost = "PostMessageW(0x10010, 0x0000001A, 0, 5000) = 1";
const std::string kPostNone = "PostMessageW(null, 0x0000001A, 0, 5000) = 1";
const std::string kClose = "RegCloseKey(0x104) = 0";
const std::string kFlush = "RegFlushKey(HKEY_LOCAL_MACHINE) = 0";

std::string Bytes4(DWORD v) {
    char b[32];
    std::snprintf(b, sizeof b, "[4: %02x %02x %02x %02x]", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return b;
}

// The key's default value written as a DWORD.
std::string WriteDefault(DWORD v, LONG rc = 0) {
    return "RegSetValueExW(0x104, \"\", 0, 4, " + Bytes4(v) + ", 4) = " + std::to_string(rc);
}

class ShellTest : public nvtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (HasFatalFailure()) return;
        hide_ = Find<decltype(::HideTaskBar)>("HideTaskBar");
        rotate_ = Find<decltype(::DisplayRotate)>("DisplayRotate");
        ASSERT_TRUE(hide_ && rotate_);
        Mark();
    }

    // The values of the task bar's key: name (empty for the default value) and DWORD.
    static std::vector<std::pair<std::string, DWORD>> KeyValues() {
        std::vector<std::pair<std::string, DWORD>> out;
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &k) != 0) return out;
        for (DWORD i = 0;; ++i) {
            WCHAR name[64];
            DWORD nameSize = 64, type = 0, size = 4;
            DWORD v = 0xdeadbeef;
            if (RegEnumValueW(k, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != 0) break;
            EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
            out.emplace_back(nv::utf8(name), v);
        }
        RegCloseKey(k);
        return out;
    }
    // Sets the task bar's setting and lets it re-read it, outside the call under test.
    void TaskBarShows(DWORD autoHide) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
        RegSetValueExW(k, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&autoHide), 4);
        RegCloseKey(k);
        SendMessageW(FindWindowW(u"HHTaskBar", nullptr), WM_SETTINGCHANGE, 0, 5000);
        Mark();
    }
    // Turns the display outside the call under test.
    void Orientation(DWORD o) {
        DEVMODEW mode{};
        mode.dmSize = sizeof mode;
        mode.dmFields = DM_DISPLAYORIENTATION;
        mode.dmDisplayOrientation = o;
        ASSERT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_RESET, nullptr), DISP_CHANGE_SUCCESSFUL);
        Mark();
    }

    BOOL (*hide_)(DWORD) = nullptr;
    BOOL (*rotate_)(DWORD) = nullptr;
};

// ---- HideTaskBar ---------------------------------------------------------------------------

struct HideCase {
    const char* label;
    std::vector<std::pair<const char*, const char*>> faults;  // kind, target
    bool deleteKey;                                            // the key is missing before
    DWORD before;                                              // the setting the task bar shows
    DWORD autoHide;
    BOOL result;
    std::vector<std::string> trace;
    std::optional<DWORD> stored;  // the default value afterwards; none: the key holds no value
    bool taskBarHides;            // what the task bar shows afterwards
    int messages;                 // messages the task bar received from the call
};
void PrintTo(const HideCase& c, std::ostream* os) { *os << c.label; }

class ShellHideTaskBar : public ShellTest, public ::testing::WithParamInterface<HideCase> {};

TEST_P(ShellHideTaskBar, StoresTheDefaultValueAndNotifiesTheTaskBar) {
    const HideCase& c = GetParam();
    if (c.deleteKey) {
        ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey), 0);
    } else {
        TaskBarShows(c.before);
    }
    int messagesBefore = Status()["taskBar"]["messages"];
    for (auto& [kind, target] : c.faults) nv::fault_add(kind, target, -1, ERROR_ACCESS_DENIED);
    Mark();

    EXPECT_EQ(hide_(c.autoHide), c.result);
    EXPECT_TRUE(nvtest::TraceMatches(Calls(), c.trace));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    nv::fault_clear();  // to look at the key
    // Only the default value: nothing named is ever added.
    std::vector<std::pair<std::string, DWORD>> values;
    if (c.stored) values.emplace_back("", *c.stored);
    EXPECT_EQ(KeyValues(), values);
    auto t = Status()["taskBar"];
    EXPECT_EQ(t["autoHide"], c.taskBarHides);
    EXPECT_EQ(t["messages"].get<int>() - messagesBefore, c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ShellHideTaskBar,
    ::testing::Values(
        HideCase{"hide", {}, false, 0, 1, TRUE, {kFind, kCreate, WriteDefault(1), kPost, kClose, kFlush}, 1, true, 1},
        HideCase{"show", {}, false, 1, 0, TRUE, {kFind, kCreate, WriteDefault(0), kPost, kClose, kFlush}, 0, false, 1},
        // Any non-zero value is stored as given.
        HideCase{"hide_7_stored_as_given",
                 {},
                 false,
                 0,
                 7,
                 TRUE,
                 {kFind, kCreate, WriteDefault(7), kPost, kClose, kFlush},
                 7,
                 true,
                 1},
        HideCase{"key_missing_is_created",
                 {},
                 true,
                 0,
                 1,
                 TRUE,
                 {kFind, kCreateNew, WriteDefault(1), kPost, kClose, kFlush},
                 1,
                 true,
                 1},
        // Without a task bar the message goes to a null window all the same; nobody re-reads.
        HideCase{"no_task_bar_window",
                 {{"window", "HHTaskBar"}},
                 false,
                 0,
                 1,
                 TRUE,
                 {kFindNone, kCreate, WriteDefault(1), kPostNone, kClose, kFlush},
                 1,
                 false,
                 0},
        // A failed write is not reported: the task bar is still told.
        HideCase{"write_fails_still_posts",
                 {{"regvalue", kKeyFault}},
                 false,
                 0,
                 1,
                 TRUE,
                 {kFind, kCreate, WriteDefault(1, 5), kPost, kClose, kFlush},
                 0,
                 false,
                 1},
        // Only a key that can be neither opened nor created fails the call: nothing stored or posted.
        HideCase{"key_refused", {{"regkey", kKeyFault}}, false, 0, 1, FALSE, {kFind, kCreateRefused}, 0, false, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- DisplayRotate -------------------------------------------------------------------------

struct RotateCase {
    const char* label;
    const char* fault;  // orientation the display refuses by a fault; null: none
    DWORD start;
    DWORD orientation;
    BOOL result;
    LONG rc;  // what the display-settings call reports
    int degrees;
};
void PrintTo(const RotateCase& c, std::ostream* os) { *os << c.label; }

class ShellDisplayRotate : public ShellTest, public ::testing::WithParamInterface<RotateCase> {};

// One display-settings call for the primary display with only the orientation given, applied
// at once; the result follows the call's.
TEST_P(ShellDisplayRotate, AsksForTheOrientationAlone) {
    const RotateCase& c = GetParam();
    Orientation(c.start);
    if (c.fault) nv::fault_add("display", c.fault, -1, 0);
    Mark();
    EXPECT_EQ(rotate_(c.orientation), c.result);
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(), {"ChangeDisplaySettingsEx(null, {dmSize 192, dmFields 0x00800000, dmDisplayOrientation " +
                  std::to_string(c.orientation) + "}, null, 0x40000000, null) = " + std::to_string(c.rc)}));
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    auto d = Status()["display"];
    EXPECT_EQ(d["orientation"], c.result ? c.orientation : c.start);
    EXPECT_EQ(d["degrees"], c.degrees);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ShellDisplayRotate,
    ::testing::Values(RotateCase{"deg0", nullptr, 2, 0, TRUE, 0, 0}, RotateCase{"deg90", nullptr, 0, 1, TRUE, 0, 90},
                      RotateCase{"deg180", nullptr, 0, 2, TRUE, 0, 180},
                      RotateCase{"deg270_is_4", nullptr, 0, 4, TRUE, 0, 270},
                      // Passed through; the display refuses it as a bad mode and nothing turns.
                      RotateCase{"three_refused", nullptr, 1, 3, FALSE, -2, 90},
                      RotateCase{"five_refused", nullptr, 0, 5, FALSE, -2, 0},
                      RotateCase{"all_bits_refused", nullptr, 0, 0xFFFFFFFF, FALSE, -2, 0},
                      RotateCase{"mode_refused_by_fault", "1", 0, 1, FALSE, -2, 0},
                      RotateCase{"fault_on_another_mode", "1", 0, 2, TRUE, 0, 180}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
