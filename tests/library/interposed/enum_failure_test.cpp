// The wireless module scan when the registry's enumeration fails with something other than
// "no more items" (a store that cannot be read, say): the scan ends there and kind 4 fails,
// instead of asking for the next index forever. This program defines RegEnumKeyExW itself and
// exports it, so the library's calls reach this definition first; it hands every call on to the
// platform unless a test tells it to fail.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "report_fixture.h"

namespace {

std::atomic<LONG> g_failWith{ERROR_SUCCESS};
std::atomic<long> g_moreDataAt{-1};  // the index answered "more data", as for a name too long
std::atomic<long> g_calls{0};

using EnumKey = LONG (*)(HKEY, DWORD, LPWSTR, LPDWORD, LPDWORD, LPWSTR, LPDWORD, PFILETIME);

}  // namespace

extern "C" LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcName,
                              LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcClass,
                              PFILETIME lpftLastWriteTime) {
    ++g_calls;
    if (static_cast<long>(dwIndex) == g_moreDataAt.load()) {
        SetLastError(ERROR_MORE_DATA);
        return ERROR_MORE_DATA;
    }
    if (LONG rc = g_failWith.load(); rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return rc;
    }
    static auto next = reinterpret_cast<EnumKey>(::dlsym(RTLD_NEXT, "RegEnumKeyExW"));
    return next(hKey, dwIndex, lpName, lpcName, lpReserved, lpClass, lpcClass, lpftLastWriteTime);
}

namespace {

using namespace reporttest;

class EnumFailure : public ReportTest, public ::testing::WithParamInterface<LONG> {
protected:
    void TearDown() override {
        g_failWith = ERROR_SUCCESS;
        g_moreDataAt = -1;
        ReportTest::TearDown();
    }
};

// The stand-in hands calls on: the scan finds the shipped USI module through it.
TEST_F(EnumFailure, HandsCallsOnToThePlatform) {
    g_calls = 0;
    ExpectAnswer(Get(4), 1, "USI ");
    EXPECT_GT(g_calls.load(), 0);
}

// A sub-key whose name does not fit the scan's buffer is passed over; the next one is examined.
TEST_F(EnumFailure, NameTooLongForTheBufferIsPassedOver) {
    g_moreDataAt = 2;  // "14", the USI driver of the default unit, in the third place
    g_calls = 0;
    ExpectAnswer(Get(4), 0, kUntouched);
    // Indexes 0 and 1 examined, 2 passed over, 3 the end of the list.
    EXPECT_EQ(g_calls.load(), 4);
    EXPECT_TRUE(nvtest::TraceMatches(Calls({"RegEnumKeyExW"}),
                                     {R"(RegEnumKeyExW(0x*, 0, "01") = 0)", R"(RegEnumKeyExW(0x*, 1, "02") = 0)",
                                      "RegEnumKeyExW(0x*, 3, 0x*) = 259"}));
}

// Every error but "no more items" and "more data" ends the scan at the first call: the module is
// unknown, the failure is reported as for a scan that found nothing, and nothing is cached. A
// watchdog ends the program when the scan does not return.
TEST_P(EnumFailure, EndsTheScan) {
    g_failWith = GetParam();
    g_calls = 0;
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::fprintf(stderr, "the scan did not return within 10 s (%ld enumeration calls)\n", g_calls.load());
            std::_Exit(1);
        }
    });
    Answer a = Get(4);
    done = true;
    watchdog.join();
    ExpectAnswer(a, 0, kUntouched);
    EXPECT_EQ(g_calls.load(), 1);
    EXPECT_TRUE(nvtest::TraceMatches(Calls({"NKDbgPrintfW"}),
                                     {R"(NKDbgPrintfW("[SYSTEM INFO] KEY VALUE FAILED \r\n"))"}));
    EXPECT_EQ(IdentText(u"WiFiModule"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(, EnumFailure,
                         ::testing::Values(LONG{ERROR_NOT_READY}, LONG{ERROR_INVALID_HANDLE},
                                           LONG{ERROR_ACCESS_DENIED}, LONG{ERROR_KEY_DELETED}));

}  // namespace
