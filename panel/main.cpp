// norvane-panel: a live picture of a unit. Opens the unit of $NORVANE_TERMINAL (or --dir) and
// follows it as any process acts on it; --render draws it once into a PNG file.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>

#include "PanelWindow.h"
#include "norvane/host.h"

int main(int argc, char** argv) {
    // The command line is read before the window system is reached, so --help and a wrong
    // argument are answered on any terminal, display or not.
    QStringList argList;
    for (int i = 0; i < argc; ++i) argList << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser args;
    args.setApplicationDescription(
        "A live picture of a Norvane unit: its LED, screen, backlight, radios, keys, restarts and\n"
        "trace, following every process that acts on the unit. The unit's own controls (power\n"
        "source, reset, faults) act on it directly.");
    QCommandLineOption helpOpt({"h", "help"}, "Show this help.");
    QCommandLineOption versionOpt("version", "Show the program's version.");
    QCommandLineOption dirOpt("dir", "The unit's folder (default: $NORVANE_TERMINAL, else the user's default unit).",
                              "DIR");
    QCommandLineOption renderOpt("render", "Draw the panel once into a PNG file and exit.", "FILE");
    args.addOption(helpOpt);
    args.addOption(versionOpt);
    args.addOption(dirOpt);
    args.addOption(renderOpt);
    if (!args.parse(argList)) {
        std::fprintf(stderr, "norvane-panel: %s (see --help)\n", qPrintable(args.errorText()));
        return 2;
    }
    if (args.isSet(helpOpt)) {
        std::printf("Usage: norvane-panel [--dir DIR] [--render FILE] [--version]\n\n%s\n\n%s",
                    qPrintable(args.applicationDescription()),
                    qPrintable(args.helpText().section(QStringLiteral("Options:"), 1).prepend(QStringLiteral("Options:"))));
        return 0;
    }
    if (args.isSet(versionOpt)) {
        std::printf("norvane-panel %s\n", NORVANE_VERSION);
        return 0;
    }
    if (!args.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "norvane-panel: unexpected argument '%s' (see --help)\n",
                     qPrintable(args.positionalArguments().first()));
        return 2;
    }
    // --render needs no display: the picture is drawn offscreen unless a platform was chosen.
    if (args.isSet(renderOpt) && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (args.isSet(dirOpt)) {
        QString dir = QDir(args.value(dirOpt)).absolutePath();
        ::setenv("NORVANE_TERMINAL", dir.toLocal8Bit().constData(), 1);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("norvane-panel");
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    // The panel looks; what it reads leaves nothing in the unit's trace.
    nv::trace_enable(false);
    panel::PanelWindow window(QString::fromStdString(nv::terminal_dir()));
    if (args.isSet(renderOpt)) {
        window.resize(window.sizeHint());
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        QString file = args.value(renderOpt);
        if (!window.grab().save(file, "PNG")) {
            std::fprintf(stderr, "norvane-panel: cannot write %s\n", qPrintable(file));
            return 1;
        }
        std::printf("%s\n", qPrintable(file));
        return 0;
    }
    window.show();
    return app.exec();
}
