// GetNorvaneVer: the library's own version, and what it makes of other version blocks. The
// library is loaded from the build's folder first; then a stand-in "Norvane.dll" carrying a
// chosen block is placed in a folder of NORVANE_LIBRARY_PATH, which the module search looks
// in first, so GetNorvaneVer reads that file while the real library runs.
#include <cstdlib>
#include <string>
#include <vector>

#include "unit_fixture.h"
#include "version_files.h"

namespace {

using nvtest::Bytes;

constexpr WCHAR kUntouched = 0xA5A5;
// Room for the longest text expected here: "65535.65535.65535.65535" is 23 characters, 24 units
// with its terminator, which leaves 8 sentinel units behind it.
constexpr size_t kUnits = 32;

class NorvaneVerTest : public nvtest::UnitTest {
protected:
    void SetUp() override {
        UnitTest::SetUp();
        ::unsetenv("NORVANE_LIBRARY_PATH");
        module_ = LoadLibraryW(u"norvane.dll");
        ASSERT_NE(module_, nullptr) << "norvane.dll not found, error " << GetLastError();
        GetNorvaneVer_ = nvtest::Export<BOOL(WCHAR*)>(module_, "GetNorvaneVer");
        ASSERT_NE(GetNorvaneVer_, nullptr);
        buffer_.assign(kUnits, kUntouched);
        Mark();
    }
    void TearDown() override {
        ::unsetenv("NORVANE_LIBRARY_PATH");
        // Every path frees its block: nothing of kind "alloc" (or any other) stays open.
        EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
        // TearDown also runs when an assertion in SetUp has failed, so the module may still be
        // null here.
        if (module_) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
        UnitTest::TearDown();
    }
    // GetNorvaneVer will read this file in place of the library.
    void StandIn(const Bytes& file) {
        // Spelled with the capital that the traced version calls use, unlike the lower-case name
        // SetUp loads.
        nvtest::WriteFile(extra_.path() + "/Norvane.dll", file);
        ::setenv("NORVANE_LIBRARY_PATH", extra_.path().c_str(), 1);
    }
    BOOL Call() { return GetNorvaneVer_(buffer_.data()); }
    std::string Text() const { return nv::utf8(buffer_.data(), buffer_.size()); }
    // Compares all 32 units, so even a lone terminator written at the start counts as a change.
    bool Untouched() const { return buffer_ == std::vector<WCHAR>(kUnits, kUntouched); }
    std::vector<std::string> VersionCalls() {
        return Calls({"GetFileVersionInfoSizeW", "LocalAlloc", "GetFileVersionInfoW",
                      "VerQueryValueW", "NKDbgPrintfW", "LocalFree"});
    }

    HMODULE module_ = nullptr;
    BOOL (*GetNorvaneVer_)(WCHAR*) = nullptr;
    std::vector<WCHAR> buffer_;
    nvtest::TempDir extra_;
};

TEST_F(NorvaneVerTest, LibraryReportsItsOwnVersion) {
    // The block's size depends on the built library, so it is asked for here and then expected in
    // each of the three calls that carry it.
    DWORD size = GetFileVersionInfoSizeW(u"norvane.dll", nullptr);
    ASSERT_GT(size, 0u);
    // Keeps the size query above out of the trace; otherwise it would show up as a second
    // GetFileVersionInfoSizeW line.
    Mark();
    EXPECT_EQ(Call(), 1);
    EXPECT_EQ(Text(), "1.07.00");
    // "1.07.00" takes units 0 to 6, so the terminator belongs in unit 7 and unit 8 must still hold
    // the sentinel.
    EXPECT_EQ(buffer_[7], 0);
    EXPECT_EQ(buffer_[8], kUntouched);
    std::string n = std::to_string(size);
    EXPECT_TRUE(nvtest::TraceMatches(
        VersionCalls(), {"GetFileVersionInfoSizeW(\"Norvane.dll\", 0x*) = " + n,
                         "LocalAlloc(0x00000040, " + n + ") = 0x*",
                         "GetFileVersionInfoW(\"Norvane.dll\", 0, " + n + ", 0x*) = 1",
                         R"(VerQueryValueW(0x*, "\\", 0x*, 52) = 1)", "LocalFree(0x*) = null"}));
}

// Each DWORD packs two 16-bit parts, high word first: ms 0x00010064 gives 1 and 100, ls 0x07D00003
// gives 2000 and 3, hence "1.100.2000.03". Parts after the first take at least two digits, and a
// fourth part of 0 is dropped.
struct Format {
    const char* label;
    DWORD ms;
    DWORD ls;
    const char* text;
};

// GoogleTest finds this overload by argument type and prints the label in place of the raw bytes.
void PrintTo(const Format& f, std::ostream* os) { *os << f.label; }

class Formats : public NorvaneVerTest, public ::testing::WithParamInterface<Format> {};

TEST_P(Formats, FileVersionAsText) {
    // A product version of 9.9.9.9 beside it: only the file version is reported.
    StandIn(nvtest::ModuleWithVersion(
        nvtest::VersionBlock(nvtest::Fixed(GetParam().ms, GetParam().ls, 0x00090009, 0x00090009))));
    EXPECT_EQ(Call(), 1);
    EXPECT_EQ(Text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, Formats,
    ::testing::Values(Format{"three_parts_when_fourth_is_0", 0x00010007, 0x00000000, "1.07.00"},
                      Format{"four_parts_when_fourth_is_not_0", 0x00010007, 0x00000003, "1.07.00.03"},
                      Format{"third_part_padded", 0x0002000A, 0x00050000, "2.10.05"},
                      Format{"parts_above_99_in_full", 0x00010064, 0x07D00003, "1.100.2000.03"},
                      Format{"largest_parts", 0xFFFFFFFF, 0xFFFFFFFF, "65535.65535.65535.65535"},
                      Format{"all_zero", 0, 0, "0.00.00"},
                      Format{"only_the_fourth", 0, 1, "0.00.00.01"},
                      Format{"high_words_first", 0x00030001, 0x00020000, "3.01.02"}),
    [](const auto& info) { return std::string(info.param.label); });

// The block has only a "FileVersion" string of 1, 6, 0, 0. The zero text shows that this string is
// not used as a fallback, and the failed query is logged but the call still returns 1 and frees
// its block.
TEST_F(NorvaneVerTest, WithoutFixedPartReportsZeroVersionAndSucceeds) {
    using nvtest::Group;
    StandIn(nvtest::ModuleWithVersion(nvtest::VersionBlock(
        {}, {Group(u"StringFileInfo", {Group(u"000004b0", {nvtest::Text(u"FileVersion", u"1, 6, 0, 0")})})})));
    EXPECT_EQ(Call(), 1);
    EXPECT_EQ(Text(), "0.00.00");
    EXPECT_TRUE(nvtest::TraceMatches(
        VersionCalls(), {"GetFileVersionInfoSizeW(\"Norvane.dll\", 0x*) = *",
                         "LocalAlloc(0x00000040, *) = 0x*",
                         "GetFileVersionInfoW(\"Norvane.dll\", 0, *, 0x*) = 1",
                         R"(VerQueryValueW(0x*, "\\", 0x*, 0x*) = 0)",
                         R"(NKDbgPrintfW("[VERSION] VerQueryValue(FAIL) \n"))",
                         "LocalFree(0x*) = null"}));
}

// The version information cannot be sized: 0, the buffer untouched, nothing allocated.
struct Unsized {
    const char* label;
    Bytes standIn;  // empty: the real library, with the "version" fault
};

void PrintTo(const Unsized& u, std::ostream* os) { *os << u.label; }

class CannotBeSized : public NorvaneVerTest, public ::testing::WithParamInterface<Unsized> {};

TEST_P(CannotBeSized, ReturnsZeroAndLeavesTheBuffer) {
    if (GetParam().standIn.empty())
        nv::fault_add("version", "Norvane.dll", 1, 0);
    else
        StandIn(GetParam().standIn);
    EXPECT_EQ(Call(), 0);
    EXPECT_TRUE(Untouched());
    // The single line also rules out a debug message on this path.
    EXPECT_TRUE(nvtest::TraceMatches(VersionCalls(), {"GetFileVersionInfoSizeW(\"Norvane.dll\", 0x*) = 0"}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, CannotBeSized,
    ::testing::Values(Unsized{"version_fault", {}},
                      Unsized{"module_without_version_section", nvtest::ElfFile({{".data", Bytes(32, 7)}})},
                      Unsized{"not_a_module", Bytes(200, 'x')}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(NorvaneVerTest, BlockThatCannotBeAllocatedReturnsZero) {
    DWORD size = GetFileVersionInfoSizeW(u"norvane.dll", nullptr);
    ASSERT_GT(size, 0u);
    // The fault picks its allocation by byte count, so the size has to be known before it can be
    // set.
    nv::fault_add("alloc", std::to_string(size), 1, 0);
    Mark();
    EXPECT_EQ(Call(), 0);
    EXPECT_TRUE(Untouched());
    // The trace ends at the null block: nothing is read into it, and LocalFree is not called for
    // it.
    EXPECT_TRUE(nvtest::TraceMatches(
        VersionCalls(), {"GetFileVersionInfoSizeW(\"Norvane.dll\", 0x*) = " + std::to_string(size),
                         "LocalAlloc(0x00000040, " + std::to_string(size) + ") = null"}));
}

}  // namespace
