// The "SystemInfo" page: the report as a tree, built once at start.
#include <QTreeWidget>

#include "Src/SystemInfo.h"
#include "gui_fixture.h"
#include "norvane.h"

namespace guitest {
namespace {

class SystemInfoPage : public GuiTest {
protected:
    QTreeWidget* Tree() { return static_cast<CSystemInfo*>(Page(5))->Tree().Tree(); }

    // The tree as indented lines: two blanks per level.
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
            out.push_back(std::string(2 * depth, ' ') + item->text(0).toStdString());
            for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
        };
        for (int i = 0; i < Tree()->topLevelItemCount(); ++i) walk(Tree()->topLevelItem(i), 0);
        return out;
    }

    // What the library reports for a kind, asked directly.
    static std::string Report(DWORD kind) {
        HMODULE m = LoadLibraryW(u"norvane.dll");
        auto* get = nvtest::Export<decltype(GetSystemInfo)>(m, "GetSystemInfo");
        WCHAR text[261] = {};
        BOOL ok = get(kind, text);
        FreeLibrary(m);
        EXPECT_TRUE(ok) << "kind " << kind;
        return nv::utf8(text);
    }
};

TEST_F(SystemInfoPage, EveryLineUnderItsGroupWithItsOwnSeparator) {
    Start();
    auto r = [](DWORD kind) { return Report(kind); };
    std::vector<std::string> expected = {
        "SYSTEM Infomation",
        "  MODEL : " + r(0),
        "  VERSION",
        "    BOOT : " + r(1),
        "    O S : " + r(2),
        "  S/N : " + r(3),
        "  WLAN",
        "    Module Name : " + r(4),
        "    Driver VER: " + r(5),
        "    F/W VER: " + r(6),
        "    MAC : " + r(7),
        "  BLUETOOTH",
        "    Module Name : " + r(8),
        "    MAC : " + r(9),
        "  SCANNER",
        "    Module Name : " + r(10),
    };
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(expected[1], "  MODEL : NV7200");
    // Shown collapsed: the user opens the branches.
    EXPECT_FALSE(Tree()->topLevelItem(0)->isExpanded());
    EXPECT_EQ(ui::ControlId(Tree()), IDC_SYSTEMINFO_TREE);
}

TEST_F(SystemInfoPage, CallsEachIndexOnceInOrderOnOneLoad) {
    UseRecorder("fail");
    Mark();
    Start();
    std::vector<std::string> calls;
    for (auto& line : Recorded())
        if (line.rfind("GetSystemInfo(", 0) == 0) calls.push_back(line);
    std::vector<std::string> expected;
    for (int i = 0; i <= 10; ++i) expected.push_back("GetSystemInfo(" + std::to_string(i) + ", out)");
    EXPECT_EQ(calls, expected);
}

TEST_F(SystemInfoPage, FailingCallsLeaveTheGroupsEmpty) {
    UseRecorder("fail");
    Start();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"SYSTEM Infomation", "  VERSION", "  WLAN", "  BLUETOOTH", "  SCANNER"}));
}

TEST_F(SystemInfoPage, WithoutTheLibraryOnlyTheRoot) {
    nv::fault_add("module", "norvane.dll", -1, 0);
    Start();
    EXPECT_EQ(Lines(), std::vector<std::string>{"SYSTEM Infomation"});
}

TEST_F(SystemInfoPage, TheLongestTextOfEachKindAppearsWhole) {
    UseRecorder("full");
    Start();
    auto digits = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
        return s;
    };
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[1], "  MODEL : " + digits(9));
    EXPECT_EQ(lines[9], "    F/W VER: " + digits(50));
    EXPECT_EQ(lines[15], "    Module Name : " + digits(260));
}

}  // namespace
}  // namespace guitest
