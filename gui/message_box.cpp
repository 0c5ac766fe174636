#include "message_box.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "mathcomp/messages.h"

namespace gui {
namespace {

void ShowBox(const QString& text, QMessageBox::Icon icon) {
    QMessageBox box;
    box.setObjectName(icon == QMessageBox::NoIcon ? "MessageBox" : "ErrorBox");
    box.setWindowTitle(QGuiApplication::applicationDisplayName());
    box.setIcon(icon);
    box.setTextFormat(Qt::PlainText);  // never read a user's text as markup
    box.setText(text);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    ok->setIcon(QIcon());  // some themes put an icon on dialog buttons
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    // Centred on the screen, not on the window.
    box.adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = box.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        box.move(frame.topLeft());
    }
    box.exec();
}

void EngineMessage(const std::string& text, void*) { ShowMessageBox(QString::fromStdString(text)); }

}  // namespace

void ShowMessageBox(const QString& text) { ShowBox(text, QMessageBox::NoIcon); }

void ShowLastChanceError(const QString& text) { ShowBox(text, QMessageBox::Critical); }

void InstallEngineMessageBox() { mathcomp::SetMessageHandler(&EngineMessage); }

}  // namespace gui
