// mathtest: the "Evaluator Tester" window.
#include <QApplication>
#include <QByteArray>
#include <QList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "main_window.h"
#include "mathcomp/number_text.h"
#include "mathtest_application.h"
#include "message_box.h"

namespace {

constexpr const char* kNoDisplay = "mathtest: no display to show the window on";

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Whether one of the platforms Qt would try can work here: a window system
// needs its display; the others (offscreen, minimal, ...) need none.
// Qt's own -platform option wins over the environment, as in Qt.
bool PlatformReachable(int argc, char** argv) {
    QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) platforms = argv[i + 1];
    if (platforms.isEmpty()) return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
    for (const QByteArray& entry : platforms.split(';')) {
        const QByteArray name = entry.split(':').first().trimmed();
        if (name.startsWith("xcb")) {
            if (Set("DISPLAY")) return true;
        } else if (name.startsWith("wayland")) {
            if (Set("WAYLAND_DISPLAY")) return true;
        } else if (!name.isEmpty()) {
            return true;
        }
    }
    return false;
}

// Qt ends the program with abort() when no platform plugin starts (a display
// that is set but cannot be reached); say why and exit with status 1 instead.
void StartupMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", kNoDisplay);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before the application exists, so they need no display.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::fputs(
                "Usage: mathtest [--help | --version]\n"
                "Opens the \"Evaluator Tester\" window: type an expression, build its tree,\n"
                "set variables and evaluate it. Qt's own options (-platform NAME, ...) apply.\n",
                stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("mathtest " MATHTEST_VERSION);
            return 0;
        }
    }
    if (!PlatformReachable(argc, argv)) {
        std::fprintf(stderr, "%s: set DISPLAY (or WAYLAND_DISPLAY), or QT_QPA_PLATFORM=offscreen\n", kNoDisplay);
        return 1;
    }
    const QtMessageHandler previous = qInstallMessageHandler(&StartupMessage);
    MathtestApplication app(argc, argv);
    qInstallMessageHandler(previous);
    gui::InstallEngineMessageBox();
    mathcomp::ReadDecimalSeparatorFromLocale();  // at start; again on a locale change
    TForm1 form;
    form.show();
    return app.exec();
}
