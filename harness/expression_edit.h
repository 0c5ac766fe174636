#pragma once
// The expression box: a single-line edit box that keeps its whole text but
// lays out and draws only the stretch of it in view. QLineEdit shapes its
// whole text as one line on every change and measures it in pixels, which
// costs about a second per keystroke at 10 MB and loses the caret's place
// once the line is millions of pixels wide. Here the view is a character
// index and a pixel shift within a short run laid out from there, so an edit
// costs the change to the string and the layout of the few characters in view.
//
// It offers what the window and a user need of a line edit: the keys, the
// mouse, the clipboard and the X selection, drag and drop, undo, the context
// menu, and the same accessibility (a text, editable, with caret, selection
// and change events).
#include <QBasicTimer>
#include <QPoint>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <vector>

class QMimeData;
class QStyleOptionFrame;

namespace gui {

class ExpressionEdit : public QWidget {
    Q_OBJECT
public:
    explicit ExpressionEdit(QWidget* parent = nullptr);

    // As QLineEdit's: positions count characters (UTF-16 units) from 0.
    QString text() const { return text_; }
    void setText(const QString& text);  // as the program sets it: kept as it is, no undo
    void clear() { setText(QString()); }
    int cursorPosition() const { return static_cast<int>(cursor_); }
    void setCursorPosition(int position);
    int cursorPositionAt(const QPoint& point) const;
    bool hasSelectedText() const { return cursor_ != anchor_; }
    QString selectedText() const;
    int selectionStart() const;  // -1 without a selection
    int selectionEnd() const;
    void setSelection(int start, int length);
    void deselect();
    // Replaces the selection (or inserts at the caret) as one undo step.
    void insert(const QString& text);
    bool isUndoAvailable() const { return done_ > 0; }
    bool isRedoAvailable() const { return done_ < steps_.size(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // Where the characters [start, end) are drawn, in the box's coordinates;
    // empty for a stretch wholly out of view.
    QRect CharactersRect(qsizetype start, qsizetype end) const;
    // The first and one past the last character in view.
    qsizetype FirstInView() const { return first_; }
    qsizetype EndOfView() const;
    // Replaces [start, end) by text as one undo step, keeping a selection
    // elsewhere apart; the caret goes behind the new text.
    void Replace(qsizetype start, qsizetype end, const QString& text);

public slots:
    void selectAll();
    void undo();
    void redo();
    void cut();
    void copy() const;
    void paste();

signals:
    void textChanged(const QString& text);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // One undo step: at `at`, `removed` was replaced by `inserted`.
    struct Step {
        qsizetype at;
        QString removed, inserted;
        qsizetype cursorBefore, anchorBefore;
    };
    // Edits of one kind in a row join into one undo step; Other never joins.
    enum class Kind { Other, Typing, Backspace, Delete };

    void Edit(qsizetype at, qsizetype length, const QString& inserted, Kind kind);
    void Apply(qsizetype at, qsizetype length, const QString& inserted);
    void MoveCursor(qsizetype position, bool mark);
    bool Handle(QKeyEvent* event);
    void Backspace();
    void Delete();
    void RemoveSelection();
    // Text from outside (clipboard, X selection, a drop) goes in with its line
    // breaks as blanks.
    void InsertFromOutside(const QString& text);
    void CopyTo(int mode) const;  // a QClipboard::Mode
    void SelectWordAt(qsizetype position);
    void DragSelection();  // a copy of the selection, to drop elsewhere
    void Changed(qsizetype oldCursor, qsizetype oldAnchor);

    // Caret stops: grapheme clusters and QLineEdit's word stops.
    qsizetype NextCharacter(qsizetype position) const;
    qsizetype PreviousCharacter(qsizetype position) const;
    qsizetype NextWord(qsizetype position) const;
    qsizetype PreviousWord(qsizetype position) const;

    // The view.
    QRect TextArea() const;
    void InitStyleOption(QStyleOptionFrame* option) const;
    const QTextLine& LaidOut() const;
    qsizetype PositionAtX(qreal x) const;
    // x of a position in the text area's coordinates, if laid out.
    bool XOf(qsizetype position, qreal* x) const;
    void ScrollToCaret();
    // Lays out a run of text that ends at position and is at least width
    // pixels wide (or starts the text); returns its start.
    qsizetype RunEndingAt(qsizetype position, qreal width, QTextLayout& layout, QTextLine* line) const;
    // Puts position at the text area's right edge.
    void EndViewAt(qsizetype position);
    void Relayout() { laidOut_ = false; }
    void StartBlinking();

    QString text_;
    qsizetype cursor_ = 0, anchor_ = 0;
    std::vector<Step> steps_;
    std::size_t done_ = 0;         // steps_[0, done_) are done, the rest undone
    Kind joinable_ = Kind::Other;  // the kind of edit that may join the last step

    qsizetype first_ = 0;  // the first character laid out for the view
    qreal shift_ = 0;      // how far that layout starts left of the text area
    mutable QTextLayout layout_;
    mutable QTextLine line_;
    mutable bool laidOut_ = false;

    bool caretShown_ = true;
    bool dropCaret_ = false;
    QBasicTimer blink_, tripleClick_, dragWait_;
    QPoint tripleClickAt_, pressAt_;
};

}  // namespace gui
