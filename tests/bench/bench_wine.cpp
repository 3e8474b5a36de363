// 6. The same operations on the unit and, in a Windows program (wine_peer.exe, MinGW-w64), under
// Wine. The rounds of the two sides alternate, operation by operation, so both see the same
// load; the peer is one process that stays up for the whole table and its wineserver is started
// persistent before it, so neither side pays a cold start inside a round. Each side's CPU time
// is taken from the kernel: ours from this process's clock, Wine's from the peer's threads and
// the wineserver's (/proc/<pid>/task/*/schedstat), since Wine does part of every call in its
// server. The Wine prefix is made once in the build folder (about half a minute) and kept.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench.h"

namespace nvbench {

namespace {

const PeerOp kPeerOps[] = {
    {"load_cycle", "load cycle (LoadLibraryW, GetProcAddress, FreeLibrary)", 0},
    {"reg_query", "RegQueryValueExW (a DWORD, key open)", 0},
    {"create_close_key", "RegCreateKeyExW of an existing key + RegCloseKey", 0},
    {"reg_set", "RegSetValueExW (a DWORD)", 0},
    {"event_signal", "CreateEventW + SetEvent + CloseHandle (a neutral name)", 0, 1.0},
    {"service_signal", "  the same on \"BackLightChangeEvent\" (Wine: the neutral name)", 1.2, 1.0},
    {"write_flush", "RegSetValueExW + RegFlushKey (ours durable, Wine's not synced)", 0},
};

#ifdef NORVANE_WINE_PEER_DIR
// What follows drives the peer: built only where the peer is.

// Operations per round: a module load costs milliseconds under Wine, a durable flush a sync.
int Iterations(const std::string& op, int iterations) {
    if (op == "load_cycle") return std::max(1, iterations / 20);
    if (op == "write_flush") return std::max(1, iterations / 4);
    return iterations;
}

int64_t CpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Time on the CPU of every thread of a process, in ns; 0 when it is gone.
int64_t ProcessCpuNs(pid_t pid) {
    if (pid <= 0) return 0;
    int64_t total = 0;
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = ::opendir(base.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(base + "/" + e->d_name + "/schedstat");
            long long ns = 0;
            if (in >> ns) total += ns;
        }
        ::closedir(d);
    }
    return total;
}

// The wineserver of the prefix: the process of that name whose environment names the prefix.
pid_t FindWineserver(const std::string& prefix) {
    const std::string want = "WINEPREFIX=" + prefix;
    DIR* d = ::opendir("/proc");
    if (!d) return 0;
    pid_t found = 0;
    while (dirent* e = ::readdir(d)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::string dir = std::string("/proc/") + e->d_name;
        std::ifstream comm(dir + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name.rfind("wineserver", 0) != 0) continue;  // wineserver64 too
        std::ifstream env(dir + "/environ");
        std::string all((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
        std::stringstream vars(all);
        for (std::string var; std::getline(vars, var, '\0');)
            if (var == want) found = pid;
        if (found) break;
    }
    ::closedir(d);
    return found;
}

// Whether a file whose path contains `name` is mapped into this process.
bool Mapped(const char* name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos) return true;
    return false;
}

// Runs a shell command line and returns its output and exit status.
std::pair<std::string, int> Capture(const std::string& line) {
    std::string text;
    FILE* p = ::popen(line.c_str(), "r");
    if (!p) return {"", -1};
    char buf[512];
    for (size_t k; (k = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, k);
    int status = ::pclose(p);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The peer, asked for one round at a time through its standard input and output.
class Peer {
public:
    bool start(const std::string& line) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
        std::string ready;
        return pid_ > 0 && read(ready) && ready == "ready";
    }
    // One round: the peer's ns per operation, negative when it failed.
    double round(const std::string& op, int n) {
        std::fprintf(to_, "%s %d\n", op.c_str(), n);
        std::fflush(to_);
        std::string reply;
        return read(reply) ? std::atof(reply.c_str()) : -1;
    }
    pid_t pid() const { return pid_; }
    ~Peer() {
        if (to_) std::fclose(to_);  // the peer ends at the end of its input
        if (from_) std::fclose(from_);
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(50000);
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
    }

private:
    bool read(std::string& line) {
        char buf[256];
        if (!std::fgets(buf, sizeof buf, from_)) return false;
        line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return true;
    }
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};
#endif  // NORVANE_WINE_PEER_DIR

}  // namespace

std::span<const PeerOp> PeerOps() { return kPeerOps; }

std::map<std::string, PeerRow> PeerTable(int rounds, int iterations, std::string& note) {
    std::map<std::string, PeerRow> table;
#ifndef NORVANE_WINE_PEER_DIR
    note = "the MinGW-w64 compiler was not found when this benchmark was built: no Wine peer";
    return table;
#else
    std::string dir = NORVANE_WINE_PEER_DIR;
    auto [wine, found] = Capture("command -v wine64 || command -v wine");
    if (found != 0 || wine.empty()) {
        note = "wine is not installed (scripts/setup installs it): the Wine peer is left out";
        return table;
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
            return table;
        }
    }
    // The server stays up between the peer's calls and for the whole table.
    Capture(env + "wineserver -p >/dev/null 2>&1");
    struct StopServer {
        std::string env;
        ~StopServer() { Capture(env + "timeout 30 wineserver -k >/dev/null 2>&1"); }
    } stopServer{env};
    Peer peer;
    if (!peer.start("cd '" + dir + "' && " + env + "exec '" + wine + "' ./wine_peer.exe serve 2>/dev/null")) {
        note = "the Wine peer did not start";
        return table;
    }
    const pid_t server = FindWineserver(prefix);
    if (!server) note = "the prefix's wineserver was not found: Wine's CPU time is the peer's alone";

    // Our side, on the bench's unit.
    g_session.Use(g_unit);
    g_session.Release();
    const char16_t* path = u"Software\\NorvaneBenchPeer";
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    DWORD v = 1;
    RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    bool failed = false, stayedMapped = false;
    auto signal = [](const char16_t* name) {
        return [name] {
            HANDLE e = CreateEventW(nullptr, FALSE, FALSE, name);
            SetEvent(e);
            CloseHandle(e);
        };
    };
    std::map<std::string, std::function<void()>> ours = {
        {"load_cycle",
         [&] {
             HMODULE m = LoadLibraryW(u"norvane.dll");
             if (!m || !GetProcAddressW(m, u"GetIPMMode")) failed = true;
             FreeLibrary(m);
             // A real unload on both sides: the library is gone from this process after each cycle.
             stayedMapped |= Mapped("norvane.dll");
         }},
        {"reg_query",
         [&] {
             DWORD o = 0, size = 4, type = 0;
             RegQueryValueExW(key, u"Value", nullptr, &type, reinterpret_cast<BYTE*>(&o), &size);
         }},
        {"create_close_key",
         [&] {
             HKEY k = nullptr;
             RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
             RegCloseKey(k);
         }},
        {"reg_set",
         [&] {
             ++v;
             RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
         }},
        {"event_signal", signal(u"NorvaneBenchPeerEvent")},
        {"service_signal", signal(u"BackLightChangeEvent")},
        {"write_flush",
         [&] {
             ++v;
             RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
             RegFlushKey(HKEY_CURRENT_USER);
         }},
    };

    std::map<std::string, std::vector<double>> oursWall, oursCpu, wineWall, wineCpu;
    // Round 0 warms both sides and is not counted.
    for (int r = 0; r <= rounds; ++r) {
        for (auto& op : kPeerOps) {
            const int n = Iterations(op.key, iterations);
            auto& body = ours[op.key];
            int64_t w0 = NowNs(), c0 = CpuNs();
            for (int i = 0; i < n; ++i) body();
            int64_t w1 = NowNs(), c1 = CpuNs();
            int64_t p0 = ProcessCpuNs(peer.pid()) + ProcessCpuNs(server);
            double wall = peer.round(op.key, n);
            int64_t p1 = ProcessCpuNs(peer.pid()) + ProcessCpuNs(server);
            if (wall < 0) {
                note = std::string("the Wine peer failed in ") + op.key;
                RegCloseKey(key);
                return {};
            }
            if (r == 0) continue;
            oursWall[op.key].push_back(static_cast<double>(w1 - w0) / n);
            oursCpu[op.key].push_back(static_cast<double>(c1 - c0) / n);
            wineWall[op.key].push_back(wall);
            wineCpu[op.key].push_back(static_cast<double>(p1 - p0) / n);
        }
    }
    RegCloseKey(key);
    RegDeleteKeyW(HKEY_CURRENT_USER, path);
    if (failed) std::printf("  (the load cycle on the unit failed: error %u)\n", static_cast<unsigned>(GetLastError()));
    if (stayedMapped) std::printf("  (norvane.dll stayed mapped after FreeLibrary: the load row is not a real unload)\n");
    for (auto& op : kPeerOps)
        table[op.key] = PeerRow{Median(oursWall[op.key]), Median(oursCpu[op.key]), Median(wineWall[op.key]),
                                Median(wineCpu[op.key])};
    return table;
#endif
}

}  // namespace nvbench
