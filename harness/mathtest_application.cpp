/*
 * Qt hands events to their receivers through notify, so its catch-all turns a handler's exception
 * into a box and reports the event unhandled.
 */
#include "mathtest_application.h"

#include "message_box.h"
#include "command_layer.h"

MathtestApplication::MathtestApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool MathtestApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        gui::ShowLastChanceError(QString::fromStdString(commands::LastChanceTextOfCurrent()));
    }
    return false;
}
