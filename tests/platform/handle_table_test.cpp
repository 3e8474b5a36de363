// Handle values: multiples of four from 0x100, the lowest free one handed out first, so that a
// sequence of calls sees the same values on every run, whatever was opened and closed before.
#include <map>
#include <string>
#include <vector>

#include "unit_fixture.h"

namespace {

class HandleTable : public nvtest::UnitTest {};

struct Step {
    const char* label;
    bool open;         // open a new handle under the name, or close the one of that name
    const char* name;
    uintptr_t value;  // the value an open hands out
};

TEST_F(HandleTable, LowestFreeValueFirst) {
    const Step steps[] = {
        {"first", true, "a", 0x100},        {"second", true, "b", 0x104},
        {"third", true, "c", 0x108},        {"fourth", true, "d", 0x10c},
        {"", false, "b", 0},                {"", false, "c", 0},
        {"lowest hole", true, "e", 0x104},  {"next hole", true, "f", 0x108},
        {"", false, "d", 0},                {"", false, "f", 0},
        {"top freed twice", true, "g", 0x108}, {"above it", true, "h", 0x10c},
        {"", false, "a", 0},                {"", false, "e", 0},
        {"", false, "g", 0},                {"", false, "h", 0},
        {"all closed", true, "i", 0x100},   {"after it", true, "j", 0x104},
    };
    std::map<std::string, HANDLE> open;
    for (auto& s : steps) {
        if (s.open) {
            HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(h), s.value) << s.label;
            open[s.name] = h;
        } else {
            EXPECT_TRUE(CloseHandle(open[s.name])) << "closing " << s.name;
            open.erase(s.name);
        }
    }
    for (auto& [name, h] : open) EXPECT_TRUE(CloseHandle(h)) << name;
    EXPECT_TRUE(OpenObjects().empty());
    // A value closed twice is no handle the second time, and is not handed out twice.
    HANDLE k = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(k));
    EXPECT_FALSE(CloseHandle(k));
    HANDLE m = CreateEventW(nullptr, FALSE, FALSE, nullptr), n = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(m, n);
    CloseHandle(m);
    CloseHandle(n);
}

}  // namespace
