// What a platform call does when memory runs out inside it: the call fails with the
// out-of-memory error and the caller's process goes on, whichever allocation of the call fails.
//
// The program replaces operator new with one that can be told to fail: armed with a countdown
// on the test's own thread, the allocation the countdown reaches throws std::bad_alloc. Each
// case is run with the countdown at 0, 1, 2, ... until a run of the call finishes before the
// countdown is reached, so that every allocation the call makes fails once.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "unit_fixture.h"

namespace {

// -1: not armed. Else the number of allocations of this thread still allowed to succeed.
thread_local long t_countdown = -1;
thread_local bool t_struck = false;

void* allocate(std::size_t n) {
    if (t_countdown == 0) {
        t_countdown = -1;
        t_struck = true;
        throw std::bad_alloc();
    }
    if (t_countdown > 0) --t_countdown;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr DWORD kSentinelError = 0xdeadbeef;

class AllocFailureTest : public nvtest::UnitTest {};

struct Case {
    const char* label;
    // The call under test: its result as a last-error style code (0: success). Keys it opens
    // are closed by the case itself.
    std::function<DWORD()> call;
};

// Runs c with every allocation of it failing in turn; returns how many runs were struck.
int SweepAllocations(const Case& c) {
    int struck = 0;
    for (long at = 0;; ++at) {
        SetLastError(kSentinelError);
        t_struck = false;
        t_countdown = at;
        DWORD rc = c.call();
        t_countdown = -1;
        DWORD err = GetLastError();
        if (!t_struck) {
            EXPECT_EQ(rc, 0u) << c.label << ": the run with no allocation failing";
            break;
        }
        ++struck;
        // A struck allocation either fails the call with the out-of-memory error, or falls on
        // a line of the trace (which is dropped) after the call's work was done.
        if (rc != 0) {
            EXPECT_EQ(rc, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) << c.label << ", allocation " << at;
            EXPECT_EQ(err, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) << c.label << ", allocation " << at;
        }
        if (at > 100000) {
            ADD_FAILURE() << c.label << ": the call never finished without allocating";
            break;
        }
    }
    return struck;
}

TEST_F(AllocFailureTest, EveryAllocationOfARegistryCallFailsTheCallNotTheProcess) {
    HKEY base = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software\\AllocFailure"), 0, nullptr, 0, 0, nullptr,
                              &base, &disposition),
              ERROR_SUCCESS);
    const WCHAR text[] = TEXT("a value long enough to be allocated for");
    ASSERT_EQ(RegSetValueExW(base, TEXT("Name"), 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);

    const Case cases[] = {
        {"RegCreateKeyExW of a new branch",
         [&]() -> DWORD {
             HKEY k = nullptr;
             DWORD d = 0;
             LONG rc = RegCreateKeyExW(base, TEXT("New\\Branch\\Below"), 0, nullptr, 0, 0, nullptr, &k, &d);
             if (rc == ERROR_SUCCESS) {
                 RegCloseKey(k);
                 RegDeleteKeyW(base, TEXT("New"));
             }
             return static_cast<DWORD>(rc);
         }},
        {"RegOpenKeyExW",
         [&]() -> DWORD {
             HKEY k = nullptr;
             LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software\\AllocFailure"), 0, 0, &k);
             if (rc == ERROR_SUCCESS) RegCloseKey(k);
             return static_cast<DWORD>(rc);
         }},
        {"RegSetValueExW",
         [&]() -> DWORD {
             return static_cast<DWORD>(
                 RegSetValueExW(base, TEXT("Other"), 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));
         }},
        {"RegQueryValueExW",
         [&]() -> DWORD {
             BYTE data[256];
             DWORD type = 0, size = sizeof data;
             return static_cast<DWORD>(RegQueryValueExW(base, TEXT("Name"), nullptr, &type, data, &size));
         }},
        {"RegEnumValueW",
         [&]() -> DWORD {
             WCHAR name[64];
             DWORD len = 64;
             return static_cast<DWORD>(RegEnumValueW(base, 0, name, &len, nullptr, nullptr, nullptr, nullptr));
         }},
    };
    for (const auto& c : cases) EXPECT_GT(SweepAllocations(c), 0) << c.label << " allocated nothing";

    // The unit is as the failed calls left it: the value written before is whole.
    BYTE data[256];
    DWORD type = 0, size = sizeof data;
    ASSERT_EQ(RegQueryValueExW(base, TEXT("Name"), nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(std::memcmp(data, text, sizeof text), 0);
    EXPECT_EQ(RegCloseKey(base), ERROR_SUCCESS);
}

TEST_F(AllocFailureTest, EveryAllocationOfAnEventCallFailsTheCallNotTheProcess) {
    const Case cases[] = {
        {"CreateEventW of a named event",
         []() -> DWORD {
             HANDLE h = CreateEventW(nullptr, FALSE, FALSE, TEXT("AllocFailureEvent"));
             if (!h) return GetLastError();
             CloseHandle(h);
             return 0;
         }},
    };
    for (const auto& c : cases) EXPECT_GT(SweepAllocations(c), 0) << c.label << " allocated nothing";
}

}  // namespace
