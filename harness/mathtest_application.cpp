#include "mathtest_application.h"

#include <QIcon>

#include "message_box.h"
#include "command_layer.h"

static void LoadIcons() { Q_INIT_RESOURCE(mathtest); }  // the resource lives in a static library

MathtestApplication::MathtestApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The installed desktop entry and icon; the program's own copy of the icon
    // where the theme has none (run from a build folder).
    QGuiApplication::setDesktopFileName("org.evaluatortester.mathtest");
    LoadIcons();
    QIcon own;
    for (int size : {16, 32, 48, 64, 128, 256}) own.addFile(QString(":/icons/mathtest-%1.png").arg(size));
    setWindowIcon(QIcon::fromTheme("mathtest", own));
}

bool MathtestApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        gui::ShowLastChanceError(QString::fromStdString(commands::LastChanceTextOfCurrent()));
    }
    return false;
}
