// Latency from a call in another process to the panel's repaint: the panel runs here,
// offscreen, on a temporary unit; another process switches the WLAN radio on and off 100 times
// and the moment the panel has repainted the WLAN icon in the new state is taken each time.
//
//   norvane_panel_bench [N]
//
// Two callers, N calls each (100 by default):
//   1. a process of this program (`--caller`) that has norvane.dll loaded and calls WLanTurnon
//      when told: from just before the call to the repaint;
//   2. the console, `norvane-terminal call WLanTurnon 0|1`, started anew for each call: from its
//      exit to the repaint (its commit comes before its exit), and from its start, which adds
//      the console's own start-up.
// Median, 90th percentile and worst are printed for each; the bound is 100 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "PanelWindow.h"
#include "norvane/host.h"
#include "norvane/platform.h"

extern char** environ;

namespace {

long long Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The caller: reads '0' or '1' from standard input, writes the moment before the call (8 bytes)
// to standard output, calls WLanTurnon; until standard input closes.
int Caller() {
    HMODULE m = LoadLibraryW(u"norvane.dll");
    if (!m) return 2;
    using Fn = BOOL (*)(DWORD);
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddressW(m, u"WLanTurnon")));
    if (!fn) return 2;
    char c;
    while (::read(0, &c, 1) == 1) {
        long long t = Now();
        if (::write(1, &t, sizeof t) != sizeof t) return 3;
        fn(c == '1');
    }
    FreeLibrary(m);
    return 0;
}

struct Stats {
    double median, p90, worst;
};

Stats Summary(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back()};
}

void Print(const char* what, const std::vector<double>& ms) {
    Stats s = Summary(ms);
    std::printf("  %-58s median %6.2f ms   p90 %6.2f ms   worst %6.2f ms   (%zu calls)  bound 100 ms: %s\n", what,
                s.median, s.p90, s.worst, ms.size(), s.worst <= 100 ? "met" : "MISSED");
}

pid_t Spawn(std::vector<std::string> args, int in = -1, int out = -1) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--caller") return Caller();
    int n = argc > 1 ? std::atoi(argv[1]) : 100;
    if (n < 1) {
        std::fprintf(stderr, "usage: norvane_panel_bench [N]\n");
        return 2;
    }
    std::string self = std::filesystem::canonical("/proc/self/exe").string();
    std::string bin = std::filesystem::path(self).parent_path().string();

    char tmpl[] = "/tmp/norvane-panel-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    ::setenv("NORVANE_TERMINAL", dir.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    nv::terminal_init(dir, "default", true);
    nv::trace_enable(false);

    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    panel::PanelWindow win(QString::fromStdString(dir));
    win.resize(win.sizeHint());
    win.show();
    if (!QTest::qWaitForWindowExposed(&win)) {
        std::fprintf(stderr, "the panel's window was never shown\n");
        return 1;
    }

    using K = panel::Indicator::Kind;
    panel::Indicator* wlan = win.indicator(K::Wlan);
    long long painted = 0;
    bool want = false;
    panel::Element::paintObserver = [&](panel::Element* e) {
        if (e == wlan && panel::Indicator::look(win.model(), K::Wlan).on == want && !painted) painted = Now();
    };
    auto waitPaint = [&] {
        QElapsedTimer t;
        t.start();
        while (!painted && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return painted != 0;
    };
    auto settle = [&] { QTest::qWait(30); };

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("Panel repaint after a call in another process (offscreen, unit in %s, %d calls each):\n",
                dir.c_str(), n);

    // 1. A process with the library loaded.
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) || ::pipe2(fromChild, O_CLOEXEC)) return 1;
    pid_t caller = Spawn({self, "--caller"}, toChild[0], fromChild[1]);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    std::vector<double> direct;
    int readsBefore = win.reads();
    for (int i = 0; i < n; ++i) {
        want = !want;
        painted = 0;
        char c = want ? '1' : '0';
        if (::write(toChild[1], &c, 1) != 1) return 1;
        long long start = 0;
        if (::read(fromChild[0], &start, sizeof start) != sizeof start) return 1;
        if (!waitPaint()) {
            std::fprintf(stderr, "call %d never shown\n", i);
            return 1;
        }
        direct.push_back((painted - start) / 1e6);
        settle();
    }
    int reads = win.reads() - readsBefore;
    ::close(toChild[1]);
    ::close(fromChild[0]);
    int st = 0;
    ::waitpid(caller, &st, 0);
    Print("WLanTurnon in a process with the library loaded -> repaint", direct);
    std::printf("    (the panel read the unit %d times for %d calls: the call's commit and its trace records)\n", reads, n);

    // 2. The console, started for each call.
    std::vector<double> fromExit, fromStart;
    for (int i = 0; i < n; ++i) {
        want = !want;
        painted = 0;
        long long start = Now();
        pid_t pid = Spawn({bin + "/norvane-terminal", "call", "WLanTurnon", want ? "1" : "0"});
        if (pid < 0) return 1;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        long long exited = Now();
        if (!waitPaint()) {
            std::fprintf(stderr, "console call %d never shown\n", i);
            return 1;
        }
        fromExit.push_back(std::max(0.0, (painted - exited) / 1e6));
        fromStart.push_back((painted - start) / 1e6);
        settle();
    }
    Print("norvane-terminal call WLanTurnon: its exit -> repaint", fromExit);
    std::printf("    (0: repainted before the console had exited)\n");
    Stats s = Summary(fromStart);
    std::printf("  %-58s median %6.2f ms   p90 %6.2f ms   worst %6.2f ms   (includes the console's start)\n",
                "norvane-terminal call WLanTurnon: its start -> repaint", s.median, s.p90, s.worst);

    panel::Element::paintObserver = nullptr;
    nv::platform_reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
