// The "SystemInfo" page: the report as a tree, built once at start.
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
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
        // Held in a std::function because the lambda calls itself. A parent is written before its
        // children, each level adding two blanks, so an item at depth 2 starts with four.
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
        // Room for the longest text, 260 characters as in the "full" answers, and its terminator.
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
    // The separators differ on purpose of the comparison: "Driver VER" and "F/W VER" have no blank
    // before the colon, the other value lines do. The kinds run from 0 to 10 from top to bottom.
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
    // A fixed value besides the comparison, which would also hold if the page and the direct
    // question were wrong in the same way.
    EXPECT_EQ(expected[1], "  MODEL : NV7200");
    // Shown collapsed: the user opens the branches.
    EXPECT_FALSE(Tree()->topLevelItem(0)->isExpanded());
    EXPECT_EQ(ui::ControlId(Tree()), IDC_SYSTEMINFO_TREE);
}

TEST_F(SystemInfoPage, CallsEachIndexOnceInOrderOnOneLoad) {
    // Every call fails here, so the test also shows that one failure does not stop the calls for
    // the remaining indexes.
    UseRecorder("fail");
    Mark();
    Start();
    std::vector<std::string> calls;
    // Keeps only lines that begin with this prefix. The bracket belongs to it, so
    // "GetSystemInfoEx(" from the next page is left out.
    for (auto& line : Recorded())
        if (line.rfind("GetSystemInfo(", 0) == 0) calls.push_back(line);
    std::vector<std::string> expected;
    for (int i = 0; i <= 10; ++i) expected.push_back("GetSystemInfo(" + std::to_string(i) + ", out)");
    EXPECT_EQ(calls, expected);
}

TEST_F(SystemInfoPage, FailingCallsLeaveTheGroupsEmpty) {
    UseRecorder("fail");
    Start();
    // The root and the four groups need no answer from the library; a value line is added only
    // when its call succeeds.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"SYSTEM Infomation", "  VERSION", "  WLAN", "  BLUETOOTH", "  SCANNER"}));
}

TEST_F(SystemInfoPage, WithoutTheLibraryOnlyTheRoot) {
    nv::fault_add("module", "norvane.dll", -1, 0);
    Start();
    // Unlike failing calls, a missing library leaves out the group lines too.
    EXPECT_EQ(Lines(), std::vector<std::string>{"SYSTEM Infomation"});
}

TEST_F(SystemInfoPage, TheLongestTextOfEachKindAppearsWhole) {
    UseRecorder("full");
    Start();
    // Builds a text in which a lost or shifted character shows: digits(12) is "012345678901".
    auto digits = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
        return s;
    };
    auto lines = Lines();
    // One root, four groups and eleven values make 16 lines; the checks below index up to 15.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[1], "  MODEL : " + digits(9));
    EXPECT_EQ(lines[9], "    F/W VER: " + digits(50));
    EXPECT_EQ(lines[15], "    Module Name : " + digits(260));
}

// Opened, every line is readable whole: the column is as wide as the widest line and its
// indentation, the view scrolls sideways to the end of it, and the line's tooltip is the line.
struct ReportCase {
    const char* name;
    const char* answer;  // the stand-in's answers; null: the unit's own report
};

class OpenedReport : public SystemInfoPage, public testing::WithParamInterface<ReportCase> {};

TEST_P(OpenedReport, LinesScrollSidewaysAndShowWhole) {
    if (GetParam().answer) UseRecorder(GetParam().answer);
    Start();
    SelectTab(5);
    QTreeWidget* tree = Tree();
    tree->expandAll();
    // Lets the layout settle after expanding, before widths and scroll ranges are read.
    QApplication::processEvents();
    EXPECT_EQ(tree->textElideMode(), Qt::ElideNone);
    QFontMetrics fm(tree->font());
    int widest = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QTreeWidgetItem* item = *it;
        int depth = 0;
        for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) ++depth;
        // The root is indented by one step as well, hence depth + 1: at 20 pixels a step, the text
        // of an item at depth 2 begins at 60.
        int need = tree->indentation() * (depth + 1) + fm.horizontalAdvance(item->text(0));
        widest = std::max(widest, need);
        EXPECT_GE(tree->columnWidth(0), need) << "cut: " << item->text(0).toStdString();
        EXPECT_EQ(item->toolTip(0), item->text(0));
    }
    QScrollBar* sideways = tree->horizontalScrollBar();
    // A precondition: if every line fitted, the scroll checks would prove nothing.
    ASSERT_GT(widest, tree->viewport()->width()) << "no line wider than the view";
    EXPECT_TRUE(sideways->isVisible());
    // The furthest reach is the last scroll position plus the view's width. For a line of 900
    // pixels in a view of 220, the maximum must be at least 680.
    EXPECT_GE(sideways->maximum() + tree->viewport()->width(), widest);
    // The page is as high as the tree: the tree's bottom border is inside it.
    EXPECT_TRUE(tree->parentWidget()->rect().contains(tree->geometry()));
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenedReport,
                         testing::Values(ReportCase{"Unit", nullptr}, ReportCase{"Longest", "full"}),
                         [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace guitest
