#include "controls.h"

#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QToolTip>
#include <type_traits>

namespace gui {
namespace {

// Counts characters, in UTF-8 by their first bytes.
template <typename Text>
bool HasLongWord(const Text& text) {
    qsizetype run = 0;
    for (const auto c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            run = 0;
        } else if constexpr (std::is_same_v<Text, std::string>) {
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++run > kLongWord) return true;
        } else if (++run > kLongWord) {
            return true;
        }
    }
    return false;
}

// Resizes its window once, when the window is first seen framed.
class OuterSizeKeeper : public QObject {
public:
    OuterSizeKeeper(QWidget* window, QSize outer) : QObject(window), window_(window), outer_(outer) {}
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::WindowActivate && type != QEvent::Show &&
            type != QEvent::Expose && type != QEvent::WindowStateChange)
            return false;
        if (type == QEvent::Show && !timer_.isActive()) {
            // A window manager frames a window as it maps it; one that has not
            // framed it by now will not.
            timer_.setSingleShot(true);
            QObject::connect(&timer_, &QTimer::timeout, this, [this] { Done(); });
            timer_.start(3000);
        }
        // Sized by someone else, maximized or full screen: that size stands.
        if (window_->size() != outer_ || (window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
            Done();
            return false;
        }
        const QRect frame = window_->frameGeometry(), client = window_->geometry();
        if (frame == client || !window_->isVisible()) return false;  // not framed yet
        Done();
        window_->resize(outer_ - (frame.size() - client.size()));
        return false;
    }

private:
    void Done() {
        window_->removeEventFilter(this);
        timer_.stop();
        deleteLater();
    }
    QWidget* window_;
    QSize outer_;
    QTimer timer_;
};

// Presses its button on Enter or Return.
class EnterPresses : public QObject {
public:
    explicit EnterPresses(QPushButton* button) : QObject(button), button_(button) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        if (!key->isAutoRepeat()) button_->click();
        return true;
    }

private:
    QPushButton* button_;
};

}  // namespace

void DrawFocus(QAbstractScrollArea* area) {
    QPainter painter(area->viewport());
    QStyleOptionFocusRect focus;
    focus.initFrom(area);
    focus.rect = area->viewport()->rect().adjusted(1, 1, -1, -1);
    focus.backgroundColor = area->palette().color(QPalette::Base);
    area->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, area);
}

void PressOnEnter(QPushButton* button) { button->installEventFilter(new EnterPresses(button)); }

void UseLayoutFont() {
    static const char* const kFamily = "MS Sans Serif";
    if (QFontDatabase::hasFamily(kFamily)) return;
    // Metric-compatible with the common sans of that system, about as wide.
    QFont::insertSubstitutions(kFamily, {"Liberation Sans", "Arimo", "Arial", "Helvetica"});
}

bool TabbedNotebook::event(QEvent* event) {
    const bool done = QTabWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::FontChange)
        PlacePages();
    return done;
}

void TabbedNotebook::resizeEvent(QResizeEvent* event) {
    QTabWidget::resizeEvent(event);
    PlacePages();
}

void TabbedNotebook::showEvent(QShowEvent* event) {
    QTabWidget::showEvent(event);
    PlacePages();
}

void TabbedNotebook::tabInserted(int index) {
    QTabWidget::tabInserted(index);
    PlacePages();
}

void TabbedNotebook::PlacePages() {
    auto* stack = findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (!stack) return;
    const QRect place(kPageLeft, kPageTop, width() - 2 * kPageLeft, height() - kPageTop - kPageLeft);
    if (stack->geometry() != place) stack->setGeometry(place);
}

void KeepOuterSize(QWidget* window, QSize outer) {
    window->resize(outer);
    window->installEventFilter(new OuterSizeKeeper(window, outer));
}

QTextOption::WrapMode WrapModeFor(QStringView text) {
    return HasLongWord(text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

QTextOption::WrapMode WrapModeFor(const std::vector<std::string>& lines) {
    // In UTF-8 a word's bytes are at least its characters.
    for (const std::string& line : lines)
        if (line.size() > static_cast<std::size_t>(kLongWord) && HasLongWord(line)) return QTextOption::WrapAnywhere;
    return QTextOption::WrapAtWordBoundaryOrAnywhere;
}

void Memo::SetLines(const std::vector<std::string>& lines) {
    // One text, converted once: a QString per line would cost 70 bytes a line
    // on top.
    std::string text;
    std::size_t size = 0;
    for (const std::string& line : lines) size += line.size() + 3;
    text.reserve(size);
    const bool paragraphs = lines.size() > static_cast<std::size_t>(kLinesPerParagraph);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // In a long list, lines within a paragraph are parted by the line
        // separator (UTF-8 E2 80 A8), which the plain text reads back as a
        // line break.
        if (i > 0) text += (!paragraphs || i % static_cast<std::size_t>(kLinesPerParagraph) == 0) ? "\n" : "\u2028";
        text += lines[i];
    }
    // The old text goes first: changing the mode lays the whole document out
    // again, an old long word at word boundaries too.
    const QTextOption::WrapMode mode = WrapModeFor(lines);
    if (wordWrapMode() != mode) {
        clear();
        setWordWrapMode(mode);
    }
    setPlainText(QString::fromStdString(text));
}

void Memo::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    if (hasFocus()) DrawFocus(this);  // read-only: no caret shows the focus
}

void Memo::scrollContentsBy(int dx, int dy) {
    QPlainTextEdit::scrollContentsBy(dx, dy);
    if (hasFocus()) viewport()->update();
}

void Memo::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    viewport()->update();
}

void Memo::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    viewport()->update();
}

void ListBox::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    if (hasFocus() && !currentItem()) DrawFocus(this);
}

void ListBox::scrollContentsBy(int dx, int dy) {
    QListWidget::scrollContentsBy(dx, dy);
    if (hasFocus() && !currentItem()) viewport()->update();
}

void ListBox::focusInEvent(QFocusEvent* event) {
    // Qt makes the first line current on focus, which draws it as chosen
    // while no line is selected, and DELETE would delete nothing.
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void ListBox::focusOutEvent(QFocusEvent* event) {
    QListWidget::focusOutEvent(event);
    viewport()->update();
}

bool ListBox::viewportEvent(QEvent* event) {
    // A line cut at the column's edge shows whole in its tool tip.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString line = index.data().toString();
        if (index.isValid() && fontMetrics().horizontalAdvance(line) + 6 > visualRect(index).width()) {
            QToolTip::showText(help->globalPos(), line, viewport(), visualRect(index));
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QListWidget::viewportEvent(event);
}

}  // namespace gui
