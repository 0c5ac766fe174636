#include "controls.h"

#include <QEvent>
#include <QMouseEvent>
#include <QMimeData>
#include <QMenu>
#include <QDropEvent>
#include <QContextMenuEvent>
#include <QClipboard>
#include <algorithm>
#include <cstring>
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

bool IsLineBreak(QChar c) {
    return c == '\n' || c == '\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// One blank for each line break, CR LF being one.
QString Blanked(const QString& text) {
    QString blanked;
    blanked.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF is the blank
        blanked += IsLineBreak(text[i]) ? QChar(' ') : text[i];
    }
    return blanked;
}

// Takes over the ways text comes into an edit box from outside (a paste by
// the keys or the context menu, the X selection by the middle button, a
// drop) when that text holds a line break, and inserts it blanked: one edit,
// one undo step, nothing of the box's own text touched. Text without line
// breaks goes Qt's own way.
class PasteBlanksBreaks : public QObject {
public:
    explicit PasteBlanksBreaks(QLineEdit* edit) : QObject(edit), edit_(edit) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (edit_->isReadOnly()) return false;
        switch (event->type()) {
            case QEvent::KeyPress:
                return static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste) && Insert(QClipboard::Clipboard);
            case QEvent::MouseButtonRelease: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() != Qt::MiddleButton || !QGuiApplication::clipboard()->supportsSelection() ||
                    !edit_->rect().contains(mouse->position().toPoint()))
                    return false;
                return Insert(QClipboard::Selection);
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                if (drop->source() == edit_ || !drop->mimeData()->hasText()) return false;
                const QString text = drop->mimeData()->text();
                if (std::none_of(text.begin(), text.end(), IsLineBreak)) return false;
                edit_->deselect();
                edit_->setCursorPosition(edit_->cursorPositionAt(drop->position().toPoint()));
                edit_->insert(Blanked(text));
                drop->acceptProposedAction();
                return true;
            }
            case QEvent::ContextMenu: {
                const auto* asked = static_cast<QContextMenuEvent*>(event);
                QMenu* menu = edit_->createStandardContextMenu();
                for (QAction* action : menu->actions()) {
                    if (action->objectName() != QLatin1String("edit-paste")) continue;
                    action->disconnect();  // from QLineEdit::paste
                    connect(action, &QAction::triggered, edit_, [this] {
                        if (!Insert(QClipboard::Clipboard)) edit_->paste();
                    });
                }
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(asked->globalPos());
                return true;
            }
            default:
                return false;
        }
    }

private:
    // Inserts the clipboard's text blanked, when it holds a line break.
    bool Insert(QClipboard::Mode mode) {
        const QString text = QGuiApplication::clipboard()->text(mode);
        if (std::none_of(text.begin(), text.end(), IsLineBreak)) return false;
        if (mode == QClipboard::Selection) edit_->deselect();
        edit_->insert(Blanked(text));
        return true;
    }

    QLineEdit* edit_;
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

// Swallows the blink timer's events of an edit box's text control while the
// box's text is long; the caret then stays as focus or typing last set it,
// shown.
class CaretBlinkFilter : public QObject {
public:
    CaretBlinkFilter(QLineEdit* edit, QObject* control) : QObject(control), edit_(edit) {}
    bool eventFilter(QObject*, QEvent* event) override {
        return event->type() == QEvent::Timer && edit_->text().size() > kSteadyCaretLength;
    }

private:
    QLineEdit* edit_;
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

void BlanksForPastedLineBreaks(QLineEdit* edit) { edit->installEventFilter(new PasteBlanksBreaks(edit)); }

void PressOnEnter(QPushButton* button) { button->installEventFilter(new EnterPresses(button)); }

void SteadyCaretForLongTexts(QLineEdit* edit) {
    // The blink timer belongs to the edit box's text control, a child object.
    for (QObject* child : edit->children()) {
        if (std::strcmp(child->metaObject()->className(), "QWidgetLineControl") != 0) continue;
        child->installEventFilter(new CaretBlinkFilter(edit, child));
        return;
    }
}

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
