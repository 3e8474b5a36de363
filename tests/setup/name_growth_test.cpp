// The hook's target name growing to the end of its 260-unit buffer. On the unit the path limit
// ends the renaming first, so the hook's source is compiled in here with its move replaced by
// one that always finds the target taken: the loop then runs the name up to the buffer's end.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "unit_fixture.h"

namespace {
std::vector<std::u16string> g_moveTargets;
}

// Every name is taken.
extern "C" BOOL TakenMoveFileW(LPCWSTR, LPCWSTR lpNewFileName) {
    g_moveTargets.emplace_back(lpNewFileName);
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
}

#define MoveFileW TakenMoveFileW
#include "NorvaneInstall.cpp"
#undef MoveFileW

namespace {

// A buffer larger than the units the growth is told about, so that a write past them shows.
struct Buffer {
    static constexpr size_t kSlack = 8;
    static constexpr WCHAR kGuard = 0xFDFD;
    std::vector<WCHAR> units;
    size_t size;

    Buffer(const std::u16string& name, size_t n) : units(n + kSlack, kGuard), size(n) {
        std::copy(name.begin(), name.end(), units.begin());
        units[name.size()] = 0;
    }
    std::u16string text() const { return std::u16string(units.data()); }
    bool guard_intact() const {
        for (size_t i = size; i < units.size(); ++i)
            if (units[i] != kGuard) return false;
        return true;
    }
};

struct GrowCase {
    const char* label;
    std::u16string name;
    size_t units;
    bool grows;
    std::u16string after;
};

void PrintTo(const GrowCase& c, std::ostream* os) { *os << c.label; }

class GrowName : public ::testing::TestWithParam<GrowCase> {};

TEST_P(GrowName, LengthensByOneOrLeavesTheNameAlone) {
    const GrowCase& c = GetParam();
    Buffer b(c.name, c.units);
    EXPECT_EQ(GrowTargetName(b.units.data(), c.units), c.grows);
    EXPECT_EQ(b.text(), c.after);
    EXPECT_TRUE(b.guard_intact());
}

std::u16string Name(size_t length) {
    // "windows\norvane" + underscores + ".dll", `length` characters in all
    std::u16string n = u"windows\\norvane";
    n += std::u16string(length - n.size() - 4, u'_');
    return n + u".dll";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrowName,
    ::testing::Values(
        GrowCase{"first_step", u"windows\\norvane.dl_", 260, true, u"windows\\norvane_.dll"},
        GrowCase{"second_step", u"windows\\norvane_.dll", 260, true, u"windows\\norvane__.dll"},
        // 258 characters and the terminator leave room for one more.
        GrowCase{"to_the_last_unit", Name(258), 260, true, Name(259)},
        // 259 characters and the terminator fill the buffer.
        GrowCase{"buffer_full", Name(259), 260, false, Name(259)},
        GrowCase{"small_buffer_full", u"ab.dl_", 7, false, u"ab.dl_"},
        GrowCase{"small_buffer_last_unit", u"ab.dl_", 8, true, u"ab_.dll"},
        GrowCase{"too_short_to_rewrite", u"a.d", 260, false, u"a.d"}),
    [](const ::testing::TestParamInfo<GrowCase>& i) { return std::string(i.param.label); });

// The whole loop with every name taken: it tries each length up to 259 characters, then gives
// up as on any other failure, the buffer's terminator still in place.
class NameGrowthLoop : public nvtest::UnitTest {};

TEST_F(NameGrowthLoop, EndsAtTheBufferEnd) {
    // As at load.
    const std::u16string first = u"windows\\norvane.dl_";
    std::fill(std::begin(g_target), std::end(g_target), 0);
    std::copy(first.begin(), first.end(), g_target);
    g_run = true;
    g_moveTargets.clear();
    EXPECT_EQ(Install_Init(nullptr, TRUE, FALSE, u"\\windows"), codeINSTALL_INIT_CONTINUE);

    ASSERT_EQ(g_moveTargets.size(), 259u - 19u + 1u);
    for (size_t i = 0; i < g_moveTargets.size(); ++i)
        EXPECT_EQ(g_moveTargets[i].size(), 19 + i) << i;
    EXPECT_EQ(g_moveTargets.back(), Name(259));
    EXPECT_EQ(g_target[259], 0);
    EXPECT_EQ(std::u16string(g_target), Name(259));
    EXPECT_FALSE(g_run);

    auto debug = Calls({"NKDbgPrintfW"});
    ASSERT_GE(debug.size(), 4u);
    std::string last = "windows\\\\" + nv::utf8(Name(259).substr(8));
    EXPECT_EQ(debug[debug.size() - 4], R"(NKDbgPrintfW("[SETUP]\tMoveFile(183 : ERROR_ALREADY_EXISTS)\t\r\n"))");
    EXPECT_EQ(debug[debug.size() - 3],
              "NKDbgPrintfW(\"[SETUP]\\t+++ERROR_ALREADY_EXISTS : " + last + "\\t\\r\\n\")");
    EXPECT_EQ(debug[debug.size() - 2], R"(NKDbgPrintfW("[SETUP]\tUNKNOWN ERROR FAIL AUTO SETUP\t\r\n"))");
    EXPECT_EQ(debug.back(), R"(NKDbgPrintfW("[CAB]\tInstall_Init(---)\t\r\n"))");
}

}  // namespace
