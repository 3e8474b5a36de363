// How opening and closing a handle grows with the number of handles the process holds: a
// device opened and closed (CreateFileW of "MIS1:", CloseHandle) with 100 and with 40,000 other
// handles open, the two loads alternating round by round so both meet the same machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "handles_bench.h"
#include "norvane/host.h"
#include "norvane/platform.h"

namespace {

constexpr size_t kFew = 100;
constexpr size_t kMany = 40000;
constexpr int kOpensPerRound = 2000;

// Unnamed events: handles that live only in this process's table, cheap to hold by the ten
// thousand.
void HoldHandles(std::vector<HANDLE>& held, size_t count) {
    while (held.size() < count) held.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    while (held.size() > count) {
        CloseHandle(held.back());
        held.pop_back();
    }
}

// Nanoseconds per open-and-close of the device; -1 when an open failed.
double OpenCloseNs() {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kOpensPerRound; ++i) {
        HANDLE h = CreateFileW(u"MIS1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return -1;
        CloseHandle(h);
    }
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / kOpensPerRound;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

bool PrintHandleScaling(int rounds) {
    std::vector<HANDLE> held;
    std::vector<double> few, many;
    auto fillStart = std::chrono::steady_clock::now();
    HoldHandles(held, kMany);
    double fillSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fillStart).count();
    for (int r = 0; r < rounds; ++r) {
        HoldHandles(held, kFew);
        few.push_back(OpenCloseNs());
        HoldHandles(held, kMany);
        many.push_back(OpenCloseNs());
    }
    HoldHandles(held, 0);
    double a = Median(few), b = Median(many);
    std::printf("\nHandles: a device opened and closed with other handles open (median of %d rounds, ns/call):\n",
                rounds);
    if (a <= 0 || b <= 0) {
        std::printf("  the device could not be opened\n");
        return false;
    }
    double ratio = b / a;
    bool ok = ratio <= 1.5;
    std::printf("  %-44s %14s %14s %10s\n", "operation", "100 open", "40000 open", "40000/100");
    std::printf("  %-44s %14.0f %14.0f %9.2fx  (target <= 1.5x) %s\n", "CreateFileW(\"MIS1:\") + CloseHandle", a, b,
                ratio, ok ? "met" : "MISSED");
    std::printf("  (opening the 40000 handles took %.2f s)\n", fillSeconds);
    return ok;
}
