// The peer side of the benchmark's Wine table: the same operations as norvane_bench measures on
// the unit, done by a Windows program through the Win32 calls of whatever runs it (Wine here).
// Prints one line per operation: "<name> <median ns per operation over the rounds>".
//
//   wine_peer.exe [rounds] [iterations]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double Now() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1e9 / static_cast<double>(freq.QuadPart);
}

template <class F>
double Median(int rounds, int iterations, F&& op) {
    std::vector<double> per;
    op();  // warm
    for (int r = 0; r < rounds; ++r) {
        double t0 = Now();
        for (int i = 0; i < iterations; ++i) op();
        per.push_back((Now() - t0) / iterations);
    }
    std::sort(per.begin(), per.end());
    return per[per.size() / 2];
}

const wchar_t* kKey = L"Software\\NorvaneBenchPeer";

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    int iterations = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        std::fprintf(stderr, "wine_peer: cannot create HKCU\\%ls\n", kKey);
        return 1;
    }
    DWORD v = 1;
    RegSetValueExW(key, L"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    bool failed = false;

    // A module load costs milliseconds under Wine: fewer of them.
    std::printf("load_cycle %.0f\n", Median(rounds, std::max(1, iterations / 20), [&] {
                    HMODULE m = LoadLibraryW(L"peer_lib.dll");
                    if (!m || !GetProcAddress(m, "GetIPMMode")) failed = true;
                    FreeLibrary(m);
                }));
    std::printf("reg_query %.0f\n", Median(rounds, iterations, [&] {
                    DWORD out = 0, size = 4, type = 0;
                    if (RegQueryValueExW(key, L"Value", nullptr, &type, reinterpret_cast<BYTE*>(&out), &size) !=
                        ERROR_SUCCESS)
                        failed = true;
                }));
    std::printf("create_close_key %.0f\n", Median(rounds, iterations, [&] {
                    HKEY k = nullptr;
                    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                        nullptr) != ERROR_SUCCESS)
                        failed = true;
                    RegCloseKey(k);
                }));
    std::printf("reg_set %.0f\n", Median(rounds, iterations, [&] {
                    ++v;
                    if (RegSetValueExW(key, L"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) !=
                        ERROR_SUCCESS)
                        failed = true;
                }));
    std::printf("event_signal %.0f\n", Median(rounds, iterations, [&] {
                    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, L"NorvaneBenchPeerEvent");
                    if (!e || !SetEvent(e)) failed = true;
                    CloseHandle(e);
                }));
    std::printf("write_flush %.0f\n", Median(rounds, std::max(1, iterations / 4), [&] {
                    ++v;
                    if (RegSetValueExW(key, L"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) !=
                            ERROR_SUCCESS ||
                        RegFlushKey(HKEY_CURRENT_USER) != ERROR_SUCCESS)
                        failed = true;
                }));
    RegCloseKey(key);
    RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
    if (failed) {
        std::fprintf(stderr, "wine_peer: an operation failed\n");
        return 2;
    }
    return 0;
}
