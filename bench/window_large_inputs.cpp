// Measures the real window on large pasted texts.
//   window_large_inputs [N]      "Make Tree" on four shapes of N tokens (default 100000):
//                                filling the tokens page and the tree view, first paint,
//                                scrolling to the end
//   window_large_inputs paste [MB] [SECONDS]
//                                a paste of MB megabytes of terms (default 10): "Make Tree"
//                                and "Evaluate", the resident memory after each step and
//                                the peak, then the processor time of SECONDS (default 10)
//                                of an idle window with the caret in the expression box
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/resource.h>

#include "expression_edit.h"
#include "main_window.h"
#include "mathtest_application.h"
#include "node_tree_view.h"

namespace {

// Reserves the whole length first, so the loop appends without reallocating; n = 0 gives an empty
// string.
QString Repeat(const QString& unit, int n) {
    QString s;
    s.reserve(unit.size() * n);
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

// Linux gives VmRSS in kB after some blanks; stol skips the blanks and stops at the unit. Without
// such a line the result is -1.
long ResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return -1;
}

// On Linux ru_maxrss is in kilobytes and is a high-water mark: it does not fall when memory is
// released.
long PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Processor time of all threads of the process, not wall time, so waiting adds nothing. Only the
// difference of two readings is meaningful.
double ProcessorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int Shapes(int n) {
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
        // Focus events (and what assistive technology hears of them) need an
        // active window.
        form.activateWindow();
        QElapsedTimer waited;
        waited.start();
        while (!form.isActiveWindow() && waited.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 50);
        form.EDT_Expression->setText(c.text);
        QElapsedTimer timer;
        timer.start();
        form.BTN_MakeTree->click();
        const qint64 make = timer.elapsed();
        QApplication::processEvents();  // first paint
        const qint64 painted = timer.elapsed();
        timer.restart();
        form.TreeView->setFocus();
        form.TreeView->setCurrentIndex(form.TreeView->model()->index(0, 0));
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
        QApplication::sendEvent(form.TreeView, &end);
        QApplication::processEvents();
        const qint64 scroll = timer.elapsed();
        std::printf("%-30s %8lld tokens  make tree %6lld ms  +paint %6lld ms  scroll to end %6lld ms\n", c.name,
                    static_cast<long long>(form.Commands().TokenLines.size()), static_cast<long long>(make),
                    static_cast<long long>(painted - make), static_cast<long long>(scroll));
        std::fflush(stdout);
    }
    return 0;
}

int Paste(int megabytes, int idleSeconds) {
    std::printf("resident at start %ld MB\n", ResidentMegabytes());
    TForm1 form;
    form.show();
    QApplication::processEvents();
    QString text = "variable01";
    // Widened before multiplying, since 2048 MB would overflow an int. The size counts characters,
    // and QString holds two bytes for each of these.
    const qsizetype size = qsizetype(megabytes) * 1024 * 1024;
    // A repeat is 11 characters long, so stopping at size - 11 keeps the text within this
    // reservation.
    text.reserve(size);
    while (text.size() < size - 11) text += "+variable01";
    QElapsedTimer timer;
    timer.start();
    form.EDT_Expression->setText(text);
    QApplication::processEvents();
    std::printf("paste %d MB            %6lld ms  resident %5ld MB\n", megabytes,
                static_cast<long long>(timer.restart()), ResidentMegabytes());
    form.BTN_MakeTree->click();
    // elapsed leaves the timer running, so the restart below returns the command and its repaint
    // together; this part is printed as "of which".
    const qint64 makeCommand = timer.elapsed();
    QApplication::processEvents();
    const qint64 make = timer.restart();
    std::printf("Make Tree (%zu tokens) %6lld ms  resident %5ld MB\n", form.Commands().TokenLines.size(),
                static_cast<long long>(make), ResidentMegabytes());
    std::printf("  of which the command %lld ms\n", static_cast<long long>(makeCommand));
    form.BTN_Evaluate->click();
    const qint64 command = timer.elapsed();
    QApplication::processEvents();
    const qint64 evaluate = timer.restart();
    std::printf("Evaluate               %6lld ms  resident %5ld MB\n", static_cast<long long>(evaluate),
                ResidentMegabytes());
    std::printf("  of which the command %lld ms\n", static_cast<long long>(command));
    std::printf("Make Tree + Evaluate   %6lld ms  peak resident %ld MB\n", static_cast<long long>(make + evaluate),
                PeakMegabytes());
    std::fflush(stdout);

    // Idle: the caret in the expression box, nothing else happening.
    form.activateWindow();
    // The caret blinks only in a focused box, and its repaints are what the idle figure is meant
    // to catch.
    form.EDT_Expression->setFocus();
    form.EDT_Expression->setCursorPosition(0);
    // Activation and focus repaint the box once; let that pass first.
    double before = ProcessorSeconds();
    timer.restart();
    // exec would otherwise go on running the event loop; the timer's quit makes it return.
    QTimer::singleShot(3000, qApp, &QCoreApplication::quit);
    QApplication::exec();
    std::printf("settling 3 s after focusing the box: %.2f s of processor time\n", ProcessorSeconds() - before);
    // Read afresh, so that the settling above stays out of the idle figure.
    before = ProcessorSeconds();
    timer.restart();
    QTimer::singleShot(idleSeconds * 1000, qApp, &QCoreApplication::quit);
    QApplication::exec();
    const double used = ProcessorSeconds() - before;
    // Divides by the measured time rather than by idleSeconds: 0.05 s used in 10 s is 0.5 %.
    std::printf("idle %d s with the caret in the box: %.2f s of processor time, %.1f %% of a core\n", idleSeconds, used,
                100.0 * used / (static_cast<double>(timer.elapsed()) / 1000.0));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any widget; the forms are locals of Shapes and Paste, so they are gone
    // before it is.
    MathtestApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "paste") == 0)
        return Paste(argc > 2 ? std::atoi(argv[2]) : 10, argc > 3 ? std::atoi(argv[3]) : 10);
    return Shapes(argc > 1 ? std::atoi(argv[1]) : 100000);
}
