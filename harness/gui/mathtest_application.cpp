#include "mathtest_application.h"

#include "message_box.h"
#include "test_bench.h"

MathtestApplication::MathtestApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool MathtestApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        mathtest::gui::ShowLastChanceError(QString::fromStdString(mathtest::LastChanceText(error)));
    } catch (...) {
        mathtest::gui::ShowLastChanceError("Unknown error.");
    }
    return false;
}
