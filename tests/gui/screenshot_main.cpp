// Opens the window, runs a few commands as a user would, and saves a
// screenshot of the whole screen. scripts/screenshot.sh runs it under Xvfb.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include "main_window.h"
#include "mathcomp/number_text.h"
#include "mathtest_application.h"
#include "message_box.h"

int main(int argc, char** argv) {
    MathtestApplication app(argc, argv);
    gui::InstallEngineMessageBox();
    const QString out = argc > 1 ? argv[1] : "screenshot.png";
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    auto type = [](QLineEdit* edit, const QString& text) {
        edit->clear();
        QTest::keyClicks(edit, text);
    };
    auto click = [](QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); };
    type(form.EDT_VarName, "x");
    type(form.EDT_VarData, "2.5");
    click(form.BTN_Set);
    // An optional second argument replaces the expression (pasted, not typed).
    if (argc > 2)
        form.EDT_Expression->setText(QString::fromLocal8Bit(argv[2]));
    else
        type(form.EDT_Expression, "(x + 1) * y ^ 2 - 8 / 4 / 2");
    click(form.BTN_MakeTree);
    type(form.EDT_VarName, "y");
    type(form.EDT_VarData, "3");
    click(form.BTN_Set);
    click(form.BTN_Evaluate);
    form.Notebook->setCurrentIndex(1);
    QTest::qWait(300);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 960, 560);
    return shot.save(out) ? 0 : 1;
}
