#pragma once
// The window's controls where Qt's own differ from the layout: a notebook
// whose pages sit at a fixed origin, a memo and a list box that show the focus
// even when empty, and the layout's font.
#include <QGuiApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTextOption>
#include <string>
#include <vector>

namespace gui {

// Draws the focus frame round the viewport of a scroll area that has the
// focus but nothing in it to show it (an empty or read-only view).
void DrawFocus(QAbstractScrollArea* area);

// Makes Enter and Return press a focused button, as Space does. The window's
// buttons are no default buttons (Enter in an edit box presses none), and Qt
// lets only those take Enter.
void PressOnEnter(QPushButton* button);

// Shows a cursor over the whole application while it lives: the wait cursor
// while a command runs, the arrow in a box shown meanwhile.
class CursorScope {
public:
    explicit CursorScope(Qt::CursorShape shape) { QGuiApplication::setOverrideCursor(shape); }
    ~CursorScope() { QGuiApplication::restoreOverrideCursor(); }
    CursorScope(const CursorScope&) = delete;
    CursorScope& operator=(const CursorScope&) = delete;
};

// Makes "MS Sans Serif" resolve to an installed sans of similar width where
// it is missing, rather than to the system's default sans, which is wider.
void UseLayoutFont();

// Gives the top-level window the outer size outer, frame included: at once
// where there is no frame, and once more when the window manager has framed
// the window (the frame's size is known only then). Later resizing is the
// user's.
void KeepOuterSize(QWidget* window, QSize outer);

// How a text view should wrap this text. Qt's wrapping at word boundaries
// measures an unbroken word again for every line it breaks it into, so a
// word of 200,000 characters takes seconds (and a million a minute) to lay
// out; wrapping anywhere takes linear time. A text with a word longer than
// kLongWord wraps anywhere, any other at word boundaries.
QTextOption::WrapMode WrapModeFor(QStringView text);
QTextOption::WrapMode WrapModeFor(const std::vector<std::string>& lines);
constexpr qsizetype kLongWord = 1000;

// A notebook whose pages have their origin at kPageLeft, kPageTop, whatever
// the style would do.
class TabbedNotebook : public QTabWidget {
    Q_OBJECT
public:
    static constexpr int kPageLeft = 4, kPageTop = 24;
    explicit TabbedNotebook(QWidget* parent = nullptr) : QTabWidget(parent) {}

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void tabInserted(int index) override;

private:
    void PlacePages();
};

class Memo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit Memo(QWidget* parent = nullptr) : QPlainTextEdit(parent) {}
    // Replaces the lines, wrapped as WrapModeFor says. A long list goes in as a few hundred paragraphs
    // of many lines each: a paragraph per line costs the document about
    // 0.4 KB and 3 us each, 0.7 GB and 6 s for the tokens of a 10 MB text.
    void SetLines(const std::vector<std::string>& lines);
    static constexpr qsizetype kLinesPerParagraph = 4096;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The focus frame spans the viewport: scrolling moves the text, not the
    // frame, so the whole viewport is drawn again, and again when the focus
    // comes or goes.
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// A list box whose focus is no selection: Tab into it shows the focus round
// the list, with no line current until the user moves to one.
class ListBox : public QListWidget {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent = nullptr) : QListWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
};

}  // namespace gui
