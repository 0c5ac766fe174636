// Measures "Make Tree" in the real window on large pasted texts: filling the
// tokens page and the tree view with every item expanded.
//   window_large_inputs [N]   (default 100000)
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <cstdio>

#include "main_window.h"
#include "node_tree_view.h"
#include "mathtest_application.h"

namespace {

QString Repeat(const QString& unit, int n) {
    QString s;
    s.reserve(unit.size() * n);
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    MathtestApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"sum a+a+...", "a" + Repeat("+a", n - 1)},
        {"flat groups (a)+(a)+...", "(a)" + Repeat("+(a)", n / 3)},
        {"^ chain a^a^...", "a" + Repeat("^a", n - 1)},
        {"nested groups ((..(a+1)..))", Repeat("(", n / 2) + "a+1" + Repeat(")", n / 2)},
    };
    for (const auto& c : cases) {
        TForm1 form;
        form.show();
        QApplication::processEvents();
        form.EDT_Expression->setText(c.text);
        QElapsedTimer timer;
        timer.start();
        form.BTN_MakeTree->click();
        const qint64 make = timer.elapsed();
        QApplication::processEvents();  // first paint
        const qint64 painted = timer.elapsed();
        timer.restart();
        form.TreeView->scrollToBottom();
        QApplication::processEvents();
        const qint64 scroll = timer.elapsed();
        std::printf("%-30s %8lld tokens  make tree %6lld ms  +paint %6lld ms  scroll to end %6lld ms\n", c.name,
                    static_cast<long long>(form.Commands().TokenLines.size()), static_cast<long long>(make),
                    static_cast<long long>(painted - make), static_cast<long long>(scroll));
        std::fflush(stdout);
    }
    return 0;
}
