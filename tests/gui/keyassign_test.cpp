// The "Button" page: assignments written under ControlPanel\Keybd and the key handling told.
#include <QApplication>

#include "gui_fixture.h"

namespace guitest {
namespace {

constexpr int kPage = 7;

struct Assignment {
    const char* name;
    int keyIndex;  // -1: the selection at start
    int button;
    const char* key;
    std::u16string data;  // stored without a terminator
    const char* action;   // as the key handling reads it
};

// The value as stored: type, size and bytes; type 0 when there is none.
struct Stored {
    DWORD type = 0;
    std::u16string data;
    DWORD size = 0;
};

// Opens the key for reading only, so looking does not create it. A key that cannot be opened gives
// type 0, which the test takes as proof that nothing was written yet.
Stored Read(const std::string& key) {
    Stored s;
    HKEY k = nullptr;
    std::u16string path = u"ControlPanel\\Keybd\\" + nv::utf16(key);
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return s;
    // Room for 64 characters; the longest case here, \Windows\pWord.exe, needs 18, or 36 bytes.
    BYTE buf[128];
    DWORD size = sizeof buf;
    if (RegQueryValueExW(k, u"UserAssignApplication", nullptr, &s.type, buf, &size) == ERROR_SUCCESS) {
        s.size = size;
        // The size is in bytes, so it is halved for the character count: "$$" is stored as 4 bytes
        // and read as 2 characters. There is no terminator to strip.
        s.data.assign(reinterpret_cast<const char16_t*>(buf), size / 2);
    }
    RegCloseKey(k);
    return s;
}

// An event the status does not list counts as 0, so the first signal ever still shows as a rise of
// one.
int64_t EventCount(const nlohmann::json& status) {
    for (auto& e : status["events"])
        if (e["name"] == "UpdateUserActionTableEvent") return e["count"].get<int64_t>();
    return 0;
}

class KeyAssign : public GuiTest, public testing::WithParamInterface<Assignment> {};

TEST_P(KeyAssign, WritesFlushesThenSignals) {
    const Assignment& a = GetParam();
    Start();
    EXPECT_EQ(Read(a.key).type, 0u) << "the key exists before the first click";
    int64_t signalled = EventCount(Status());
    // Without a choice the click applies to the entry the page selects by itself, ESC.
    if (a.keyIndex >= 0) Choose(kPage, IDC_KEY_LIST, a.keyIndex);

    Mark();
    Click(kPage, a.button);
    auto calls = Calls({"RegCreateKeyExW", "RegSetValueExW", "RegCloseKey", "RegFlushKey", "CreateEventW",
                        "SetEvent", "CloseHandle"});
    // The trace prints strings escaped, so each backslash of the path appears there twice and
    // takes four in this literal.
    std::string path = std::string("ControlPanel\\\\Keybd\\\\") + a.key;
    // The order matters: the value is written and the key closed, then the hive is flushed, and
    // only then the event is signalled, so whoever wakes finds the new value. Stars stand for
    // handles and pointers, which differ from run to run.
    EXPECT_TRUE(nvtest::TraceMatches(calls,
        {"RegCreateKeyExW(HKEY_CURRENT_USER, \"" + path + "\", 0, null, 1, 0x000F003F, null, *, 1) = 0",
         "RegSetValueExW(*, \"UserAssignApplication\", 0, 1, *, " + std::to_string(a.data.size() * 2) + ") = 0",
         "RegCloseKey(*) = 0", "RegFlushKey(HKEY_CURRENT_USER) = 0",
         "CreateEventW(null, 0, 0, \"UpdateUserActionTableEvent\") = *", "SetEvent(*) = 1", "CloseHandle(*) = 1"}));

    Stored s = Read(a.key);
    EXPECT_EQ(s.type, DWORD{REG_SZ});
    // The default assignment stores 0 bytes but still has type REG_SZ, which sets an empty value
    // apart from a missing one.
    EXPECT_EQ(s.size, a.data.size() * 2) << "no terminator is stored";
    EXPECT_EQ(s.data, a.data);

    // The key handling woke on the signal and read the new table.
    auto status = Status();
    EXPECT_EQ(EventCount(status), signalled + 1);
    nlohmann::json row;
    for (auto& r : status["keyHandling"]["table"])
        if (r["key"] == a.key) row = r;
    EXPECT_EQ(row.value("action", ""), a.action) << status["keyHandling"].dump();
    EXPECT_TRUE(OpenObjects().empty());
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyAssign,
    testing::Values(
        Assignment{"ScanRightAfterStartGoesToEsc", -1, IDC_ASSIGN_SCAN, "ESC", u"$$", "scan"},
        Assignment{"ApplicationOnApp1", 9, IDC_ASSIGN_APPLICATION, "App1", u"\\Windows\\pWord.exe", "application"},
        Assignment{"NoFunctionOnTheLastKey", 28, IDC_ASSIGN_NO_FUNCTION, "CALIB", u"##", "no function"},
        Assignment{"DefaultIsAnEmptyValue", 21, IDC_ASSIGN_DEFAULT, "BRIGHT+", u"", "default"}),
    [](const testing::TestParamInfo<Assignment>& info) { return std::string(info.param.name); });

TEST_F(GuiTest, ButtonPageListsTheKeysAndSelectsEsc) {
    Start();
    QComboBox* keys = Combo(kPage, IDC_KEY_LIST);
    ASSERT_EQ(keys->count(), 29);
    EXPECT_EQ(keys->itemText(0), "ESC");
    EXPECT_EQ(keys->itemText(21), "BRIGHT+");
    EXPECT_EQ(keys->itemText(28), "CALIB");
    EXPECT_EQ(keys->currentIndex(), 0);
}

TEST_F(GuiTest, ButtonPageWritesAndSignalsAgainOnEveryClick) {
    Start();
    Choose(kPage, IDC_KEY_LIST, 3);
    Mark();
    Click(kPage, IDC_ASSIGN_SCAN);
    Click(kPage, IDC_ASSIGN_SCAN);
    // The second click writes the same data again: the page does not skip an unchanged assignment.
    EXPECT_EQ(Calls({"RegSetValueExW"}).size(), 2u);
    EXPECT_EQ(Calls({"SetEvent"}).size(), 2u);
    EXPECT_EQ(Read("SCAN").data, u"$$");
    // The selection survives a tab switch.
    SelectTab(0);
    // Click returns to the page by itself. If the selection had been lost, the empty value would
    // go to another key and SCAN would keep its 4 bytes.
    Click(kPage, IDC_ASSIGN_DEFAULT);
    EXPECT_EQ(Read("SCAN").size, 0u);
}

// A key that cannot be created: nothing is written, the flush and the signal still follow.
TEST_F(GuiTest, ButtonPageSignalsEvenWhenTheKeyCannotBeOpened) {
    // Names the ESC key because that is the selection at start, so no choice is needed before the
    // click.
    nv::fault_add("regkey", "HKEY_CURRENT_USER\\ControlPanel\\Keybd\\ESC", -1, 5);
    Start();
    Mark();
    Click(kPage, IDC_ASSIGN_SCAN);
    EXPECT_TRUE(Calls({"RegSetValueExW"}).empty());
    EXPECT_EQ(Calls({"RegFlushKey"}).size(), 1u);
    EXPECT_EQ(Calls({"SetEvent"}).size(), 1u);
    // The failed creation must leave no handle behind, and the event's handle is closed as usual.
    EXPECT_TRUE(OpenObjects().empty());
}

}  // namespace
}  // namespace guitest
