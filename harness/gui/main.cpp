// mathtest: the "Evaluator Tester" window.
#include <QApplication>

#include "large_stack.h"
#include "main_window.h"
#include "mathtest_application.h"
#include "message_box.h"

// The stack comes first: raising it may start the program anew, which would discard anything
// already set up.
int main(int argc, char** argv) {
    EnsureLargeStack(argv);
    MathtestApplication app(argc, argv);
    mathtest::gui::InstallEngineMessageBox();
    TForm1 form;
    form.show();
    return app.exec();
}
