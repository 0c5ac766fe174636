// mathtest: the "Evaluator Tester" window.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <string_view>

#include "main_window.h"
#include "mathtest_application.h"
#include "mathcomp/number_text.h"
#include "message_box.h"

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
    MathtestApplication app(argc, argv);
    // The installed desktop entry and icon (the theme has none in a build folder).
    QGuiApplication::setDesktopFileName("org.evaluatortester.mathtest");
    QApplication::setWindowIcon(QIcon::fromTheme("mathtest"));
    gui::InstallEngineMessageBox();
    mathcomp::ReadDecimalSeparatorFromLocale();  // at start; again on a locale change
    TForm1 form;
    form.show();
    return app.exec();
}
