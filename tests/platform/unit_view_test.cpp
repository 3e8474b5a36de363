// A view of the unit (nv::unit_view): the platform calls made inside it read the unit as it
// stood when the view began, whatever another process writes meanwhile; a counted fault met
// inside it strikes as often as its count allows and is taken from the store when the view
// ends, and one taken by a view that failed stays armed.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "unit_fixture.h"

namespace {

const WCHAR kKey[] = TEXT("Software\\View");

// The copy started with NV_VIEW_WRITER writes "Value" = 2 and ends, before any test runs.
[[maybe_unused]] const int kWriterExit = [] {
    if (!std::getenv("NV_VIEW_WRITER")) return 0;
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, 0, nullptr, &k, nullptr) != ERROR_SUCCESS)
        std::exit(10);
    DWORD two = 2;
    if (RegSetValueExW(k, TEXT("Value"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), sizeof two) !=
        ERROR_SUCCESS)
        std::exit(11);
    RegCloseKey(k);
    std::exit(0);
}();

class UnitViewTest : public nvtest::UnitTest {
protected:
    void SetUp() override {
        nvtest::UnitTest::SetUp();
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, 0, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        Set(1);
    }
    void TearDown() override {
        if (key_) RegCloseKey(key_);
        nvtest::UnitTest::TearDown();
    }
    void Set(DWORD v) {
        ASSERT_EQ(RegSetValueExW(key_, TEXT("Value"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v),
                  ERROR_SUCCESS);
    }
    // The value as a read of the key finds it; 0xdeadbeef when the read failed.
    DWORD Get(LONG* rc = nullptr) {
        DWORD v = 0xdeadbeef, type = 0, size = sizeof v;
        LONG r = RegQueryValueExW(key_, TEXT("Value"), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        if (rc) *rc = r;
        return r == ERROR_SUCCESS ? v : 0xdeadbeef;
    }
    // Opens the key again by its path (what a regkey fault strikes) and closes it: the result.
    static LONG Open() {
        HKEY k = nullptr;
        LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &k);
        if (rc == ERROR_SUCCESS) RegCloseKey(k);
        return rc;
    }
    HKEY key_ = nullptr;
};

TEST_F(UnitViewTest, ReadsTheUnitAsItStoodWhenTheViewBegan) {
    DWORD before = 0, during = 0;
    nv::unit_view([&] {
        before = Get();
        // Another process writes while the view lasts; its commit does not wait for the view.
        EXPECT_EQ(nvtest::SpawnSelf("NV_VIEW_WRITER"), 0);
        during = Get();
    });
    EXPECT_EQ(before, 1u);
    EXPECT_EQ(during, 1u) << "a read inside the view saw a write made after it began";
    EXPECT_EQ(Get(), 2u) << "the write of the other process, once the view is over";
}

TEST_F(UnitViewTest, CountedFaultStrikesAsOftenAsItsCountAndIsTakenWhenTheViewEnds) {
    nv::fault_add("regkey", "HKLM\\Software\\View", 2, 0);
    std::vector<LONG> seen;
    nv::unit_view([&] {
        for (int i = 0; i < 4; ++i) seen.push_back(Open());
    });
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_NE(seen[0], ERROR_SUCCESS);
    EXPECT_NE(seen[1], ERROR_SUCCESS);
    EXPECT_EQ(seen[2], ERROR_SUCCESS) << "a fault of count 2 struck a third time inside the view";
    EXPECT_EQ(seen[3], ERROR_SUCCESS);
    EXPECT_TRUE(nv::fault_list().empty()) << "the strikes of the view were not taken from the store";
    EXPECT_EQ(Open(), ERROR_SUCCESS);
}

TEST_F(UnitViewTest, ViewThatFailsTakesNoStrike) {
    nv::fault_add("regkey", "HKLM\\Software\\View", 1, 0);
    EXPECT_THROW(nv::unit_view([&] {
                     EXPECT_NE(Open(), ERROR_SUCCESS);
                     throw std::runtime_error("stopped");
                 }),
                 std::runtime_error);
    ASSERT_EQ(nv::fault_list().size(), 1u);
    EXPECT_EQ(nv::fault_list()[0].remaining, 1);
    EXPECT_NE(Open(), ERROR_SUCCESS) << "the fault, still armed after the failed view, strikes once more";
    EXPECT_EQ(Open(), ERROR_SUCCESS);
}

}  // namespace
