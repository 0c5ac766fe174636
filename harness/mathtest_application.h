#pragma once
// The application object with the last-chance error handler: an error that a
// handler leaves unhandled is shown (its message and ".", error icon) and the
// program goes on. Exceptions never cross Qt's event dispatch.
#include <QApplication>

class MathtestApplication : public QApplication {
public:
    MathtestApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
