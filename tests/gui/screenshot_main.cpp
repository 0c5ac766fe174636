// Opens the window, runs a few commands as a user would, and saves a
// screenshot of the window with its frame and caption, as the window manager
// drew them. scripts/screenshot.sh runs it under Xvfb with a window manager.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <cstdio>

#include "expression_edit.h"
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
    auto type = [](auto* edit, const QString& text) {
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
    // The frame comes once the window manager has taken the window.
    if (!QTest::qWaitFor([&] { return form.frameGeometry() != form.geometry(); }, 5000))
        std::fprintf(stderr, "no window manager framed the window: saving it without a frame\n");
    QTest::qWait(300);
    const QRect frame = form.frameGeometry();
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    return shot.save(out) ? 0 : 1;
}
