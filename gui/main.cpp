// mathtest: the "Evaluator Tester" window.
#include <QApplication>

#include "main_window.h"
#include "mathtest_application.h"
#include "mathcomp/number_text.h"
#include "message_box.h"

int main(int argc, char** argv) {
    MathtestApplication app(argc, argv);
    gui::InstallEngineMessageBox();
    mathcomp::ReadDecimalSeparatorFromLocale();  // at start; again on a locale change
    TForm1 form;
    form.show();
    return app.exec();
}
