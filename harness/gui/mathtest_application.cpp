/*
 * Wraps Qt's event delivery so that an exception leaving an event handler ends in an error box
 * while the event loop goes on.
 */
#include "mathtest_application.h"

#include "message_box.h"
#include "test_bench.h"

MathtestApplication::MathtestApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool MathtestApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        mathtest::gui::ShowLastChanceError(QString::fromStdString(mathtest::LastChanceTextOfCurrent()));
    }
    return false;
}
