// Start-up of the technician's program: from starting the process to its main window shown,
// offscreen, against a bare Qt program that shows a dialog with nine empty tabs. Both run as
// child processes, alternating, N times each after one warm-up run; the medians and their
// ratio are printed against the target.
//
//   norvane_gui_bench [N]        (N = 20 by default)
//
// The bare program is this file again (`norvane_gui_bench --bare`): it links only Qt, shows its
// dialog and exits as soon as the window system reports the window exposed, exactly as
// `NorvaneTest --exit-when-shown` does.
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
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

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
    std::function<void()> check = [&] {
        if (dialog.windowHandle() && dialog.windowHandle()->isExposed())
            app.quit();
        else
            QTimer::singleShot(1, &dialog, check);
    };
    check();
    return app.exec();
}

// Runs a program to its end; its wall time in milliseconds, or -1 when it failed.
double Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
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
    int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    std::string self = std::filesystem::canonical("/proc/self/exe").string();
    std::string bin = NORVANE_BIN_DIR;
    std::string unit = (std::filesystem::temp_directory_path() / ("norvane-gui-bench-" + std::to_string(::getpid()))).string();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("NORVANE_TERMINAL", unit.c_str(), 1);
    if (Run({bin + "/norvane-terminal", "init", "--force"}) < 0) {
        std::fprintf(stderr, "norvane_gui_bench: cannot make a unit in %s\n", unit.c_str());
        return 1;
    }

    const std::vector<std::string> program = {bin + "/NorvaneTest", "--exit-when-shown"};
    const std::vector<std::string> bare = {self, "--bare"};
    Run(program);
    Run(bare);
    std::vector<double> programMs, bareMs;
    for (int i = 0; i < n; ++i) {
        double a = Run(program);
        double b = Run(bare);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "norvane_gui_bench: a run failed (NorvaneTest %.1f, bare %.1f)\n", a, b);
            std::filesystem::remove_all(unit);
            return 1;
        }
        programMs.push_back(a);
        bareMs.push_back(b);
    }
    std::filesystem::remove_all(unit);

    double p = Median(programMs), b = Median(bareMs);
    double ratio = p / b;
    std::printf("start to main window shown, offscreen, median of %d alternating runs each\n", n);
    std::printf("  NorvaneTest (9 pages, 4 library loads)   %8.1f ms\n", p);
    std::printf("  bare Qt dialog with nine empty tabs      %8.1f ms\n", b);
    std::printf("  ratio %.2fx   target <= 1.30x   %s\n", ratio, ratio <= 1.3 ? "met" : "NOT met");
    return 0;
}
