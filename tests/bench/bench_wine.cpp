// 6. The same operations on the unit and, in a Windows program (wine_peer.exe, MinGW-w64), under
// Wine, each timed in rounds of many iterations; the median round of each side. The Wine prefix
// is made once in the build folder (about half a minute) and kept for later runs.
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include "bench.h"

namespace nvbench {

namespace {

const PeerOp kPeerOps[] = {
    {"load_cycle", "load cycle (LoadLibraryW, GetProcAddress, FreeLibrary)", 0},
    {"reg_query", "RegQueryValueExW (a DWORD, key open)", 0},
    {"create_close_key", "RegCreateKeyExW of an existing key + RegCloseKey", 0},
    {"reg_set", "RegSetValueExW (a DWORD)", 0},
    {"event_signal", "CreateEventW + SetEvent + CloseHandle (a neutral name)", 0},
    {"service_signal", "  the same on \"BackLightChangeEvent\" (Wine: the neutral name)", 1.2},
    {"write_flush", "RegSetValueExW + RegFlushKey", 0},
};

template <class F>
double PeerMedian(int rounds, int iterations, F&& op) {
    std::vector<double> per;
    op();
    for (int r = 0; r < rounds; ++r) {
        int64_t t0 = NowNs();
        for (int i = 0; i < iterations; ++i) op();
        per.push_back(static_cast<double>(NowNs() - t0) / iterations);
    }
    return Median(per);
}

// Runs a shell command line and returns its output and exit status.
[[maybe_unused]] std::pair<std::string, int> Capture(const std::string& line) {
    std::string text;
    FILE* p = ::popen(line.c_str(), "r");
    if (!p) return {"", -1};
    char buf[512];
    for (size_t k; (k = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, k);
    int status = ::pclose(p);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

std::span<const PeerOp> PeerOps() { return kPeerOps; }

std::map<std::string, double> OursPeer(int rounds, int iterations) {
    std::map<std::string, double> out;
    g_session.Use(g_unit);
    g_session.Release();
    const char16_t* path = u"Software\\NorvaneBenchPeer";
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    DWORD v = 1;
    RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    bool failed = false;
    out["load_cycle"] = PeerMedian(rounds, std::max(1, iterations / 20), [&] {
        HMODULE m = LoadLibraryW(u"norvane.dll");
        if (!m || !GetProcAddressW(m, u"GetIPMMode")) failed = true;
        FreeLibrary(m);
    });
    if (failed) std::printf("  (the load cycle on the unit failed: error %u)\n", static_cast<unsigned>(GetLastError()));
    out["reg_query"] = PeerMedian(rounds, iterations, [&] {
        DWORD o = 0, size = 4, type = 0;
        RegQueryValueExW(key, u"Value", nullptr, &type, reinterpret_cast<BYTE*>(&o), &size);
    });
    out["create_close_key"] = PeerMedian(rounds, iterations, [&] {
        HKEY k = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        RegCloseKey(k);
    });
    out["reg_set"] = PeerMedian(rounds, iterations, [&] {
        ++v;
        RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    });
    auto signal = [](const char16_t* name) {
        return [name] {
            HANDLE e = CreateEventW(nullptr, FALSE, FALSE, name);
            SetEvent(e);
            CloseHandle(e);
        };
    };
    out["event_signal"] = PeerMedian(rounds, iterations, signal(u"NorvaneBenchPeerEvent"));
    out["service_signal"] = PeerMedian(rounds, iterations, signal(u"BackLightChangeEvent"));
    out["write_flush"] = PeerMedian(rounds, std::max(1, iterations / 4), [&] {
        ++v;
        RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        RegFlushKey(HKEY_CURRENT_USER);
    });
    RegCloseKey(key);
    RegDeleteKeyW(HKEY_CURRENT_USER, path);
    return out;
}

std::map<std::string, double> WinePeer(int rounds, int iterations, std::string& note) {
    std::map<std::string, double> out;
#ifndef NORVANE_WINE_PEER_DIR
    note = "the MinGW-w64 compiler was not found when this benchmark was built: no Wine peer";
    return out;
#else
    std::string dir = NORVANE_WINE_PEER_DIR;
    auto [wine, found] = Capture("command -v wine64 || command -v wine");
    if (found != 0 || wine.empty()) {
        note = "wine is not installed (scripts/setup installs it): the Wine peer is left out";
        return out;
    }
    wine.erase(wine.find_last_not_of("\n") + 1);
    std::string prefix = std::filesystem::path(dir).parent_path().parent_path().string() + "/wine-bench-prefix";
    std::string env = "WINEPREFIX='" + prefix + "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
    if (!std::filesystem::exists(prefix + "/system.reg")) {
        std::printf("  (making the Wine prefix %s once: about half a minute)\n", prefix.c_str());
        std::fflush(stdout);
        auto [t, rc] = Capture(env + "timeout 300 '" + wine + "' wineboot --init >/dev/null 2>&1; " + env +
                               "timeout 60 wineserver -w");
        if (rc != 0 && !std::filesystem::exists(prefix + "/system.reg")) {
            note = "wineboot could not make a prefix: the Wine peer is left out";
            return out;
        }
    }
    auto [text, rc] = Capture("cd '" + dir + "' && " + env + "timeout 600 '" + wine + "' ./wine_peer.exe " +
                              std::to_string(rounds) + " " + std::to_string(iterations) + " 2>&1");
    if (rc != 0) {
        note = "the Wine peer failed (exit " + std::to_string(rc) + "): " + text;
        return out;
    }
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string row = text.substr(start, end - start);
        auto sp = row.find(' ');
        if (sp != std::string::npos) out[row.substr(0, sp)] = std::atof(row.c_str() + sp + 1);
    }
    if (out.count("event_signal")) out["service_signal"] = out["event_signal"];
    Capture(env + "timeout 30 wineserver -k >/dev/null 2>&1");
    return out;
#endif
}

}  // namespace nvbench
