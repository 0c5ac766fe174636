#include "expression_edit_accessible.h"

#include <QAccessibleWidget>
#include <QRect>
#include <algorithm>

#include "expression_edit.h"

namespace gui {
namespace {

// Characters on each side of an offset first looked at for its word,
// character or sentence; four times more each time an item reaches the edge.
constexpr qsizetype kFirstReach = 256;

qsizetype KeepPair(const QString& text, qsizetype at) {
    if (at > 0 && at < text.size() && text[at].isLowSurrogate() && text[at - 1].isHighSurrogate()) return at - 1;
    return at;
}

enum class Side { Before, At, After };

// Reads the item before, at or after offset (read on a stretch) in a stretch
// round offset, grown until the item lies inside it or the stretch is the
// whole text. Qt treats a stretch's ends as item edges, so an item that
// touches one may go on beyond it, and "nothing before" (after) holds only
// where the stretch starts (ends) with the text. Lines have no edges but the
// text's.
template <typename Read>
QString Around(const QString& text, int offset, QAccessible::TextBoundaryType boundary, Side side, int* startOffset,
               int* endOffset, Read read) {
    *startOffset = *endOffset = -1;
    const qsizetype size = text.size();
    if (offset < 0 || offset > size) return QString();
    const bool whole = boundary == QAccessible::LineBoundary || boundary == QAccessible::ParagraphBoundary ||
                       boundary == QAccessible::NoBoundary;
    for (qsizetype reach = whole ? size : kFirstReach;; reach *= 4) {
        const qsizetype from = KeepPair(text, std::max<qsizetype>(0, offset - reach));
        const qsizetype to = KeepPair(text, std::min(size, offset + reach));
        const PlainText stretch(text.mid(from, to - from));
        int start = -1, end = -1;
        const QString found = read(stretch, static_cast<int>(offset - from), &start, &end);
        const bool atStart = from == 0, atEnd = to == size;
        const bool none = side == Side::Before ? atStart : side == Side::After ? atEnd : atStart || atEnd;
        const bool inside = start < 0 ? none : (start > 0 || atStart) && (end < to - from || atEnd);
        if ((atStart && atEnd) || inside) {
            // Offsets as Qt gives them, -1 for none.
            *startOffset = start < 0 ? start : static_cast<int>(start + from);
            *endOffset = end < 0 ? end : static_cast<int>(end + from);
            return found;
        }
    }
}

class ExpressionEditAccessible : public QAccessibleWidget,
                                 public QAccessibleTextInterface,
                                 public QAccessibleEditableTextInterface {
public:
    explicit ExpressionEditAccessible(ExpressionEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text which) const override {
        const QString value = which == QAccessible::Value ? Box()->text() : QString();
        return value.isEmpty() ? QAccessibleWidget::text(which) : value;
    }
    void setText(QAccessible::Text which, const QString& text) override {
        if (which != QAccessible::Value) return QAccessibleWidget::setText(which, text);
        Box()->setText(text);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.selectableText = true;
        return state;
    }

    // Text.
    void selection(int index, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (index != 0 || !Box()->hasSelectedText()) return;
        *startOffset = Box()->selectionStart();
        *endOffset = Box()->selectionEnd();
    }
    int selectionCount() const override { return Box()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int index) override {
        if (index == 0) Box()->deselect();
    }
    void setSelection(int index, int startOffset, int endOffset) override {
        if (index == 0) Box()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return Box()->cursorPosition(); }
    void setCursorPosition(int position) override { Box()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override {
        const QString all = Box()->text();
        startOffset = std::clamp<int>(startOffset, 0, static_cast<int>(all.size()));
        endOffset = std::clamp<int>(endOffset, startOffset, static_cast<int>(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Box()->text().size()); }
    QRect characterRect(int offset) const override {
        const QRect rect = Box()->CharactersRect(offset, offset + 1);
        return rect.isEmpty() ? QRect() : QRect(Box()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint at = Box()->mapFromGlobal(point);
        return Box()->rect().contains(at) ? Box()->cursorPositionAt(at) : -1;
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        Box()->setCursorPosition(endIndex);
        Box()->setCursorPosition(startIndex);
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;  // one font, no attributes
        return QString();
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                             int* endOffset) const override {
        return Around(Box()->text(), offset, boundary, Side::Before, startOffset, endOffset,
                      [boundary](const PlainText& s, int at, int* start, int* end) {
                          return s.textBeforeOffset(at, boundary, start, end);
                      });
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override {
        return Around(Box()->text(), offset, boundary, Side::After, startOffset, endOffset,
                      [boundary](const PlainText& s, int at, int* start, int* end) {
                          return s.textAfterOffset(at, boundary, start, end);
                      });
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override {
        return Around(Box()->text(), offset, boundary, Side::At, startOffset, endOffset,
                      [boundary](const PlainText& s, int at, int* start, int* end) {
                          return s.textAtOffset(at, boundary, start, end);
                      });
    }

    // Editable text.
    void deleteText(int startOffset, int endOffset) override { Box()->Replace(startOffset, endOffset, QString()); }
    void insertText(int offset, const QString& text) override { Box()->Replace(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        Box()->Replace(startOffset, endOffset, text);
    }

private:
    ExpressionEdit* Box() const { return static_cast<ExpressionEdit*>(widget()); }
};

QAccessibleInterface* MakeInterface(const QString& className, QObject* object) {
    if (className == QLatin1String(ExpressionEdit::staticMetaObject.className()) && object && object->isWidgetType())
        return new ExpressionEditAccessible(static_cast<ExpressionEdit*>(object));
    return nullptr;
}

}  // namespace

PlainText::PlainText(QString text) : text_(std::move(text)) {}
QString PlainText::text(int startOffset, int endOffset) const {
    return text_.mid(startOffset, endOffset - startOffset);
}
int PlainText::characterCount() const { return static_cast<int>(text_.size()); }
void PlainText::selection(int, int* startOffset, int* endOffset) const { *startOffset = *endOffset = 0; }
int PlainText::selectionCount() const { return 0; }
void PlainText::addSelection(int, int) {}
void PlainText::removeSelection(int) {}
void PlainText::setSelection(int, int, int) {}
int PlainText::cursorPosition() const { return 0; }
void PlainText::setCursorPosition(int) {}
QRect PlainText::characterRect(int) const { return QRect(); }
int PlainText::offsetAtPoint(const QPoint&) const { return -1; }
void PlainText::scrollToSubstring(int, int) {}
QString PlainText::attributes(int, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    return QString();
}

void InstallExpressionEditAccessibility() {
    static bool installed = false;
    if (installed) return;
    QAccessible::installFactory(&MakeInterface);
    installed = true;
}

void NotifyTextChanged(ExpressionEdit* edit, qsizetype at, const QString& removed, const QString& inserted) {
    if (!QAccessible::isActive() || (removed.isEmpty() && inserted.isEmpty())) return;
    const int position = static_cast<int>(at);
    if (removed.isEmpty()) {
        QAccessibleTextInsertEvent event(edit, position, inserted);
        QAccessible::updateAccessibility(&event);
    } else if (inserted.isEmpty()) {
        QAccessibleTextRemoveEvent event(edit, position, removed);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextUpdateEvent event(edit, position, removed, inserted);
        QAccessible::updateAccessibility(&event);
    }
}

void NotifyCaret(ExpressionEdit* edit, qsizetype position) {
    if (!QAccessible::isActive()) return;
    QAccessibleTextCursorEvent event(edit, static_cast<int>(position));
    QAccessible::updateAccessibility(&event);
}

void NotifySelection(ExpressionEdit* edit, qsizetype start, qsizetype end, qsizetype caret) {
    if (!QAccessible::isActive()) return;
    QAccessibleTextSelectionEvent event(edit, static_cast<int>(start), static_cast<int>(end));
    event.setCursorPosition(static_cast<int>(caret));
    QAccessible::updateAccessibility(&event);
}

}  // namespace gui
