// Start-up of the technician's program: from starting the process to its main window shown
// (exposed by the window system), offscreen, against the same program started with
// --without-library (the same nine pages built from the same templates, no call into the
// library), and beside both a bare Qt program that shows a dialog with nine empty tabs. All
// run as child processes, alternating, N times each after one warm-up run; each child prints
// the moment its window is exposed, and the medians and the ratio against the target
// (the program over its pages without the library) are printed, in wall time and in CPU time.
// A run's CPU time is the child's own, user and system, of all its threads, from its start to
// its exit (the program exits as soon as its window is shown), as wait4 reports it: a machine
// busy with other work lengthens the wall time of a start, not the CPU time it takes.
//
//   norvane_gui_bench [N] [--in DIR] [--before BIN]
//
// N runs of each (20 by default); the temporary unit is made in DIR (the temp folder by
// default): a unit on tmpfs (--in /dev/shm) leaves out the storage's sync time that registry
// flushes may spend. --before BIN adds BIN/NorvaneTest (another build of the program with its
// platform and library beside it) to the alternation, so that a change is measured before and
// after in one run.
//
// The bare program is this file again (`norvane_gui_bench --bare`): it links only Qt, shows its
// dialog and, as soon as the window system reports the window exposed, prints the moment and
// exits, exactly as `NorvaneTest --exit-when-shown` does.
#include <QApplication>
#include <QDialog>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int Bare(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QDialog dialog;
    dialog.setWindowTitle("NorvaneTest");
    auto* tabs = new QTabWidget(&dialog);
    for (const char* caption : {"Backlight", "Diplay", "Etc", "Power", "Scanner", "SystemInfo", "SystemInfoEx",
                                "Button", "MFGTest"})
        tabs->addTab(new QWidget, caption);
    auto* column = new QVBoxLayout(&dialog);
    column->addWidget(tabs);
    dialog.resize(270, 240);
    dialog.show();
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
        if (!dialog.windowHandle() || !dialog.windowHandle()->isExposed()) return;
        poll.stop();
        std::printf("shown %lld\n", static_cast<long long>(MonotonicNs()));
        std::fflush(stdout);
        app.quit();
    });
    poll.start();
    return app.exec();
}

struct Start {
    double wallMs = -1;  // from just before the start to the window shown; -1 when it failed
    double cpuMs = -1;   // the child's user and system time, start to exit
};

// Starts a program and reads the moment it printed as "shown NS" (its window exposed): the
// milliseconds from just before the start to that moment, and the CPU time the child spent. The
// program's exit is waited for, and its wall time not counted: it comes after the window is up.
Start Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_adddup2(&io, out[1], 1);
    posix_spawn_file_actions_addclose(&io, out[0]);
    posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
    long long start = MonotonicNs();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &io, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&io);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return {};
    }
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return {};
    auto at = text.find("shown ");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) return {};
    long long shown = std::atoll(text.c_str() + at + 6);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return {(shown - start) / 1e6, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return Bare(argc, argv);
    }
    int n = 20;
    std::filesystem::path parent = std::filesystem::temp_directory_path();
    std::string before;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--in") == 0 && i + 1 < argc)
            parent = argv[++i];
        else if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc)
            before = argv[++i];
        else
            n = std::max(1, std::atoi(argv[i]));
    }

    std::string self = std::filesystem::canonical("/proc/self/exe").string();
    std::string bin = NORVANE_BIN_DIR;
    std::string unit = (parent / ("norvane-gui-bench-" + std::to_string(::getpid()))).string();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("NORVANE_TERMINAL", unit.c_str(), 1);
    std::string init = bin + "/norvane-terminal init --force >/dev/null";
    if (std::system(init.c_str()) != 0) {
        std::fprintf(stderr, "norvane_gui_bench: cannot make a unit in %s\n", unit.c_str());
        return 1;
    }

    const std::vector<std::string> program = {bin + "/NorvaneTest", "--exit-when-shown"};
    const std::vector<std::string> pages = {bin + "/NorvaneTest", "--exit-when-shown", "--without-library"};
    const std::vector<std::string> bare = {self, "--bare"};
    const std::vector<std::string> earlier = {before + "/NorvaneTest", "--exit-when-shown"};
    Run(program);
    Run(pages);
    Run(bare);
    if (!before.empty()) Run(earlier);
    std::vector<double> programMs, pagesMs, bareMs, earlierMs;
    std::vector<double> programCpu, pagesCpu, bareCpu, earlierCpu;
    for (int i = 0; i < n; ++i) {
        Start a = Run(program);
        Start d = Run(pages);
        Start b = Run(bare);
        Start c = before.empty() ? Start{0, 0} : Run(earlier);
        if (a.wallMs < 0 || b.wallMs < 0 || c.wallMs < 0 || d.wallMs < 0) {
            std::fprintf(stderr,
                         "norvane_gui_bench: a run failed (NorvaneTest %.1f, without the library %.1f, bare %.1f,"
                         " before %.1f)\n",
                         a.wallMs, d.wallMs, b.wallMs, c.wallMs);
            std::filesystem::remove_all(unit);
            return 1;
        }
        programMs.push_back(a.wallMs);
        pagesMs.push_back(d.wallMs);
        bareMs.push_back(b.wallMs);
        earlierMs.push_back(c.wallMs);
        programCpu.push_back(a.cpuMs);
        pagesCpu.push_back(d.cpuMs);
        bareCpu.push_back(b.cpuMs);
        earlierCpu.push_back(c.cpuMs);
    }
    std::filesystem::remove_all(unit);

    double p = Median(programMs), b = Median(bareMs), w = Median(pagesMs);
    double pc = Median(programCpu), bc = Median(bareCpu), wc = Median(pagesCpu);
    double ratio = p / w, cpuRatio = pc / wc;
    std::printf("start to main window shown, offscreen, median of %d alternating runs each (unit in %s);\n"
                "CPU: the child's user + system time, start to exit\n",
                n, parent.c_str());
    auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf("  NorvaneTest (9 pages, 6 library loads)   %8.1f ms   (fastest %.1f ms)   CPU %6.1f ms\n", p,
                least(programMs), pc);
    std::printf("  the same 9 pages, no library calls       %8.1f ms   (fastest %.1f ms)   CPU %6.1f ms\n", w,
                least(pagesMs), wc);
    std::printf("  bare Qt dialog with nine empty tabs      %8.1f ms   (fastest %.1f ms)   CPU %6.1f ms"
                "   NorvaneTest / bare %.2fx\n",
                b, least(bareMs), bc, p / b);
    if (!before.empty()) {
        double e = Median(earlierMs), ec = Median(earlierCpu);
        std::printf("  NorvaneTest before (%s)  %8.1f ms   (fastest %.1f ms)   CPU %6.1f ms   against the pages %.2fx, CPU %.2fx\n",
                    before.c_str(), e, least(earlierMs), ec, e / w, ec / wc);
    }
    constexpr double kTarget = 1.10;
    std::printf("  ratio %.2fx   (NorvaneTest / the same pages without the library, wall)   target <= %.2fx   %s\n", ratio,
                kTarget, ratio <= kTarget ? "met" : "NOT met");
    std::printf("  cpu ratio %.2fx   (the same, CPU time)   target <= %.2fx   %s\n", cpuRatio, kTarget,
                cpuRatio <= kTarget ? "met" : "NOT met");
    return 0;
}
