#pragma once
// The expression box as assistive technology reads it: an editable text, as
// Qt offers a line edit (its text, caret, selection, the rectangles of the
// characters in view, text by character, word, sentence and line), which a
// reader may also change (insert, delete, replace). Text by word or
// character is found in a stretch round the offset, not in the whole text,
// so a reader that follows the caret through 10 MB costs what it reads.
#include <QAccessible>
#include <QString>

namespace gui {

class ExpressionEdit;

// Makes the accessible interface of every ExpressionEdit the one above.
void InstallExpressionEditAccessibility();

// A text with nothing but its characters, for Qt's own readers of text by
// boundary (QAccessibleTextInterface's textAtOffset and the like), which
// work on whatever text such an interface holds: the box hands them a
// stretch of its text.
class PlainText : public QAccessibleTextInterface {
public:
    explicit PlainText(QString text);
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    QString text_;
};

// Tell readers of a change; each does nothing while no reader listens.
void NotifyTextChanged(ExpressionEdit* edit, qsizetype at, const QString& removed, const QString& inserted);
void NotifyCaret(ExpressionEdit* edit, qsizetype position);
void NotifySelection(ExpressionEdit* edit, qsizetype start, qsizetype end, qsizetype caret);

}  // namespace gui
