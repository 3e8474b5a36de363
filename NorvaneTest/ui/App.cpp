/*
 * Takes the program from its command line to its exit status and carries out the screenshot and
 * timing options. AfxWinMain fills the shared RunOptions, lets the registered CWinApp object stop
 * the run through CheckStart, and creates QApplication after that. The options act later: once the
 * main dialog is on screen, ModalDialogShown reads the same RunOptions, renders or times the
 * window, and ends it with an IDCANCEL command. The outcome of rendering travels back in
 * renderFailed, which AfxWinMain reads last.
 */
#include "App.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStyleFactory>
#include <QTabBar>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Dialog.h"

namespace {

CWinApp* g_app = nullptr;

// A variable that is set but empty counts as unset.
bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// A file name from a tab caption: letters, digits and '-' kept, anything else dropped.
QString FileSafe(const QString& caption) {
    QString out;
    // The test covers all of Unicode, so accented letters stay while spaces and slashes go: "A/B
    // 2" becomes "AB2".
    for (QChar c : caption)
        if (c.isLetterOrNumber() || c == u'-') out += c;
    return out;
}

}  // namespace

CWinApp::CWinApp(const char*) { g_app = this; }
CWinApp::~CWinApp() {
    // Destroying an older object leaves a newer one registered.
    if (g_app == this) g_app = nullptr;
}
BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::CheckStart() { return 0; }
int CWinApp::ExitInstance() { return 0; }

CWinApp* AfxGetApp() { return g_app; }

namespace ui {

RunOptions& Options() {
    static RunOptions options;
    return options;
}

bool HaveDisplay() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

int RenderTabs(CWnd* mainWindow, const QString& dir) {
    QWidget* top = mainWindow ? mainWindow->GetSafeHwnd() : nullptr;
    if (!top) return -1;
    QTabBar* bar = top->findChild<QTabBar*>();
    if (!bar || !QDir().mkpath(dir)) return -1;
    int written = 0;
    for (int i = 0; i < bar->count(); ++i) {
        // Selected as the user selects it, so the dialog switches its pages itself.
        bar->setCurrentIndex(i);
        QApplication::processEvents();
        QPixmap picture = top->grab();
        // Numbers start at 1 and are padded to two digits, so files sort in tab order: i = 0 with
        // the caption "Key Pad" gives 01-KeyPad.png.
        QString name = QStringLiteral("%1-%2.png").arg(i + 1, 2, 10, QChar(u'0')).arg(FileSafe(bar->tabText(i)));
        if (!picture.save(QDir(dir).filePath(name))) return -1;
        std::printf("%s\n", qPrintable(QDir(dir).filePath(name)));
        ++written;
    }
    bar->setCurrentIndex(0);
    return written;
}

void ModalDialogShown(CDialog* dialog) {
    CWinApp* app = AfxGetApp();
    // DoModal calls this for other dialogs too; they stop here.
    if (!app || app->m_pMainWnd != dialog) return;
    RunOptions& o = Options();
    if (!o.renderDir.isEmpty()) {
        int n = RenderTabs(dialog, o.renderDir);
        if (n > 0 && o.renderMore) {
            int more = o.renderMore(dialog, o.renderDir);
            // Five tabs and two extra pictures give 7; a failure in renderMore makes the total -1.
            n = more < 0 ? -1 : n + more;
        }
        o.renderedPages = n;
        o.renderFailed = n <= 0;
        dialog->SendMessage(WM_COMMAND, IDCANCEL, 0);
        return;
    }
    if (o.exitWhenShown) {
        // Waits for the window system to show the window, then closes it as the close box does.
        QWidget* w = dialog->GetSafeHwnd();
        // The window owns the timer, so deleting the window ends the polling as well.
        auto* poll = new QTimer(w);
        poll->setInterval(1);
        QObject::connect(poll, &QTimer::timeout, w, [dialog, w, poll] {
            if (!w->windowHandle() || !w->windowHandle()->isExposed()) return;
            poll->stop();
            // The moment for whoever timed the start: CLOCK_MONOTONIC in nanoseconds.
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("shown %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            // Into a pipe, standard output is buffered; the flush lets the reader see the line
            // before the dialog closes.
            std::fflush(stdout);
            dialog->SendMessage(WM_COMMAND, IDCANCEL, 0);
        });
        poll->start();
    }
}

}  // namespace ui

namespace {

const char kUsage[] =
    "Usage: NorvaneTest [--render DIR] [--exit-when-shown] [--without-library] [--version]\n"
    "The technician's program for the unit in $NORVANE_TERMINAL.\n"
    "  --render DIR       save the main window with each tab selected as DIR/NN-Caption.png\n"
    "  --exit-when-shown  close the main window as soon as it is shown\n"
    "  --without-library  build the pages but call nothing in norvane.dll (a timing reference)\n"
    "  --version          show the program's version\n"
    "  --help             show this text\n";

// A command line the program cannot follow: what is wrong and the usage, exit status 2.
int Refuse(const char* what, const char* arg) {
    std::fprintf(stderr, "NorvaneTest: %s '%s'\n%s", what, arg, kUsage);
    return 2;
}

}  // namespace

int AfxWinMain(int argc, char** argv) {
    ui::RunOptions& o = ui::Options();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--render") == 0) {
            // An empty folder name is refused because an empty renderDir means no rendering.
            if (i + 1 >= argc || !*argv[i + 1]) return Refuse("a folder must follow", argv[i]);
            o.renderDir = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--exit-when-shown") == 0) {
            o.exitWhenShown = true;
        } else if (std::strcmp(argv[i], "--without-library") == 0) {
            o.withoutLibrary = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("NorvaneTest %s\n", NORVANE_VERSION);
            return 0;
        } else {
            return Refuse("unknown option", argv[i]);
        }
    }
    CWinApp* app = AfxGetApp();
    if (!app) return 1;
    // Before any window: a program that cannot do its work says so instead of showing pages.
    if (int refused = app->CheckStart()) return refused;
    if (!ui::HaveDisplay()) {
        // Qt picks its platform while QApplication is constructed, so the variable has to be set
        // before that.
        if (!o.renderDir.isEmpty()) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        } else {
            std::fprintf(stderr,
                         "NorvaneTest: no display here ($DISPLAY and $WAYLAND_DISPLAY are unset, and so is "
                         "$QT_QPA_PLATFORM).\n"
                         "  under a virtual X server:  xvfb-run -a NorvaneTest\n"
                         "  pictures of every page:    QT_QPA_PLATFORM=offscreen NorvaneTest --render DIR\n");
            return 1;
        }
    }
    QApplication qapp(argc, argv);
    // One look on every machine: the unit's program should not change with the desktop.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    int code = 0;
    // When InitInstance returns FALSE there is no event loop, but ExitInstance still runs.
    if (app->InitInstance()) code = QApplication::exec();
    int exitCode = app->ExitInstance();
    // A rendering run reports only whether the pictures succeeded; the other two codes are
    // dropped.
    if (!o.renderDir.isEmpty()) return o.renderFailed ? 1 : 0;
    // The loop's code wins when it is not zero: 0 and 3 give 3, 2 and 3 give 2.
    return code ? code : exitCode;
}
