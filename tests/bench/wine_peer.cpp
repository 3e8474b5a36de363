// The peer side of the benchmark's Wine table: the same operations as norvane_bench measures on
// the unit, done by a Windows program through the Win32 calls of whatever runs it (Wine here).
//
//   wine_peer.exe serve                 rounds on request, interleaved with the benchmark's own
//   wine_peer.exe [rounds] [iterations] "<name> <median ns per operation>" for each operation
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

const wchar_t* kKey = L"Software\\NorvaneBenchPeer";

// One round of one operation: its wall time in ns per operation, or a negative number when the
// operation failed or is not known.
double Round(const char* op, int iterations, HKEY key, DWORD& v) {
    bool failed = false;
    auto timed = [&](auto&& body) {
        double t0 = Now();
        for (int i = 0; i < iterations; ++i) body();
        return (Now() - t0) / iterations;
    };
    double ns = -1;
    if (!std::strcmp(op, "load_cycle"))
        ns = timed([&] {
            HMODULE m = LoadLibraryW(L"peer_lib.dll");
            if (!m || !GetProcAddress(m, "GetIPMMode")) failed = true;
            FreeLibrary(m);
        });
    else if (!std::strcmp(op, "reg_query"))
        ns = timed([&] {
            DWORD out = 0, size = 4, type = 0;
            if (RegQueryValueExW(key, L"Value", nullptr, &type, reinterpret_cast<BYTE*>(&out), &size) != ERROR_SUCCESS)
                failed = true;
        });
    else if (!std::strcmp(op, "create_close_key"))
        ns = timed([&] {
            HKEY k = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
                ERROR_SUCCESS)
                failed = true;
            RegCloseKey(k);
        });
    else if (!std::strcmp(op, "reg_set"))
        ns = timed([&] {
            ++v;
            if (RegSetValueExW(key, L"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS)
                failed = true;
        });
    else if (!std::strcmp(op, "event_signal") || !std::strcmp(op, "service_signal"))
        // Wine has no backlight service: both rows signal a neutral name.
        ns = timed([&] {
            HANDLE e = CreateEventW(nullptr, FALSE, FALSE, L"NorvaneBenchPeerEvent");
            if (!e || !SetEvent(e)) failed = true;
            CloseHandle(e);
        });
    else if (!std::strcmp(op, "write_flush"))
        ns = timed([&] {
            ++v;
            if (RegSetValueExW(key, L"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS ||
                RegFlushKey(HKEY_CURRENT_USER) != ERROR_SUCCESS)
                failed = true;
        });
    return failed ? -1 : ns;
}

}  // namespace

// With "serve": reads "<operation> <iterations>" lines and answers each with one round's ns per
// operation (the benchmark interleaves these rounds with its own, in one warm process and one
// warm wineserver). Otherwise: the median of [rounds] rounds of each operation, one line each.
int main(int argc, char** argv) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        std::fprintf(stderr, "wine_peer: cannot create HKCU\\%ls\n", kKey);
        return 1;
    }
    DWORD v = 1;
    RegSetValueExW(key, L"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    int status = 0;
    if (argc > 1 && !std::strcmp(argv[1], "serve")) {
        char line[256];
        std::printf("ready\n");
        std::fflush(stdout);
        while (std::fgets(line, sizeof line, stdin)) {
            char op[64] = {};
            int iterations = 0;
            if (std::sscanf(line, "%63s %d", op, &iterations) != 2 || iterations < 1) break;
            std::printf("%.1f\n", Round(op, iterations, key, v));
            std::fflush(stdout);
        }
    } else {
        int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
        int iterations = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
        for (const char* op : {"load_cycle", "reg_query", "create_close_key", "reg_set", "event_signal", "write_flush"}) {
            // A module load costs milliseconds under Wine: fewer of them.
            int n = !std::strcmp(op, "load_cycle") ? std::max(1, iterations / 20)
                    : !std::strcmp(op, "write_flush") ? std::max(1, iterations / 4) : iterations;
            std::vector<double> per;
            Round(op, n, key, v);  // warm
            for (int r = 0; r < rounds; ++r) per.push_back(Round(op, n, key, v));
            std::sort(per.begin(), per.end());
            if (per.front() < 0) status = 2;
            std::printf("%s %.0f\n", op, per[per.size() / 2]);
        }
    }
    RegCloseKey(key);
    RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
    if (status) std::fprintf(stderr, "wine_peer: an operation failed\n");
    return status;
}
