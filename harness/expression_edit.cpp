/*
 * Implements a one-line text box drawn on a bare QWidget, with its own undo, caret moves, input
 * method answers, mouse selection, drag and drop, and painting. Text edits go through Edit, which
 * records an undo step and calls Apply; setText bypasses it and clears the steps. Handlers note
 * cursor_ and anchor_, alter them through Edit, MoveCursor or directly, then hand the old pair to
 * Changed, which scrolls, repaints and notifies. The view is first_, the first character shown,
 * plus shift_, the pixels of it hidden at the left. LaidOut lays out just the run that fills the
 * box from there, so a long text costs no more to show than a short one.
 */
#include "expression_edit.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QIcon>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <functional>

#include "expression_edit_accessible.h"

namespace gui {
namespace {

// QLineEdit's margins round its text.
constexpr int kHorizontalMargin = 2, kVerticalMargin = 1;
// Characters looked at on each side for a grapheme cluster's edge.
constexpr qsizetype kClusterReach = 64;
// The X selection and the input method see this much text round the caret.
constexpr qsizetype kSurroundingReach = 512;

bool IsLineBreak(QChar c) {
    return c == '\n' || c == '\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// One blank for each line break, CR LF being one. The box would draw a line
// break as a blank, but the engine reads it as part of a word: "a<line
// break>b" would be one token shown as "a b".
QString Blanked(const QString& text) {
    // Text without a break comes back as the same shared string, so the usual paste copies nothing
    // here.
    if (std::none_of(text.begin(), text.end(), IsLineBreak)) return text;
    QString blanked;
    blanked.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "a\r\nb" drops the CR and turns the LF into the blank, giving "a b"; a CR on its own
        // becomes a blank below.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF is the blank
        blanked += IsLineBreak(text[i]) ? QChar(' ') : text[i];
    }
    return blanked;
}

// The signs at which QLineEdit's word moves stop.
bool IsWordSeparator(QChar c) { return QStringView(u".,?!@#$:;-<>[](){}=/+%&^*'\"`~|\\").contains(c); }

// Start or end of a run that does not cut a surrogate pair.
qsizetype KeepPair(const QString& text, qsizetype at) {
    // With a pair at indices 4 and 5, an edge at 5 moves to 4: a run starting there takes the
    // whole pair, a run ending there leaves it out. The ends of the text cannot cut a pair and
    // come back as they are.
    if (at > 0 && at < text.size() && text[at].isLowSurrogate() && text[at - 1].isHighSurrogate()) return at - 1;
    return at;
}

// As QLineEdit displays a text: control characters and line breaks as blanks.
QString Displayed(QStringView run) {
    // Characters are swapped one for one and the length must stay the same, because positions in
    // the laid-out line are turned into positions in text_ just by adding the start of the run.
    QString shown = run.toString();
    for (QChar& c : shown)
        if ((c.unicode() < 0x20 && c != '\t') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
            c == QChar::ObjectReplacementCharacter)
            c = ' ';
    return shown;
}

// Lays out text as one unbounded line, left to right.
QTextLine LayOutLine(QTextLayout& layout, const QString& text, const QFont& font) {
    // The returned line is a handle into layout, so the caller must keep layout alive, and not lay
    // it out again, for as long as it uses the line.
    layout.clearLayout();
    layout.setText(text);
    layout.setFont(font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    // Without the cache, the layout throws its shaping away at endLayout, and each later question
    // about a position or width would shape the run again.
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    return line;
}

// A run to lay out for a stretch of width pixels, in characters: twice what
// average characters fill, grown by the caller while it falls short.
qsizetype FirstGuess(const QFontMetricsF& metrics, qreal width) {
    // For 200 pixels and characters 8 wide this is 2 * 200 / 8 + 16 = 66. The floor of 1 avoids
    // dividing by zero, and the added 16 keeps the guess above zero for a width of zero, since the
    // callers grow it by doubling.
    return static_cast<qsizetype>(2 * width / std::max<qreal>(1, metrics.averageCharWidth())) + 16;
}

// Under the Windows keys (also Qt's default where the platform names none),
// Left and Right leave a selection one character from the caret, elsewhere
// at its edge. Only that scheme binds Alt+Shift+Backspace to Redo.
bool WindowsKeys() {
    return QKeySequence::keyBindings(QKeySequence::Redo)
        .contains(QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Backspace));
}

// A menu shows what follows the tab in its shortcut column. Both the application attribute and the
// platform's style hint can switch that off, and then the bare caption is returned.
QString WithShortcut(const QString& caption, QKeySequence::StandardKey key) {
    if (QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus) ||
        !QGuiApplication::styleHints()->showShortcutsInContextMenus())
        return caption;
    return caption + '\t' + QKeySequence(key).toString(QKeySequence::NativeText);
}

}  // namespace

ExpressionEdit::ExpressionEdit(QWidget* parent) : QWidget(parent) {
    InstallExpressionEditAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    // Without this attribute the widget gets no input method events, and composed text would not
    // arrive.
    setAttribute(Qt::WA_InputMethodEnabled);
    // Qt may merge several quick key presses into one event, so the text of a key event can hold
    // more than one character; Handle inserts it whole.
    setAttribute(Qt::WA_KeyCompression);
    setAttribute(Qt::WA_MacShowFocusRect);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setBackgroundRole(QPalette::Base);
    setCursor(Qt::IBeamCursor);
    setAcceptDrops(true);
}

// --- The text and its edits ------------------------------------------------

void ExpressionEdit::setText(const QString& text) {
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    const QString old = text_;
    text_ = text;
    // The steps hold offsets into the old text and mean nothing in the new one, so the history is
    // emptied and the count of applied steps goes back to zero with it.
    steps_.clear();
    done_ = 0;
    joinable_ = Kind::Other;
    cursor_ = anchor_ = text_.size();
    Relayout();
    NotifyTextChanged(this, 0, old, text_);
    emit textChanged(text_);
    Changed(oldCursor, oldAnchor);
}

void ExpressionEdit::setCursorPosition(int position) {
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    // Out-of-range positions are clamped: 99 in "abc" puts the caret at 3. With mark false, the
    // selection goes too.
    MoveCursor(std::clamp<qsizetype>(position, 0, text_.size()), false);
    Changed(oldCursor, oldAnchor);
}

QString ExpressionEdit::selectedText() const {
    return text_.mid(std::min(cursor_, anchor_), std::abs(cursor_ - anchor_));
}

int ExpressionEdit::selectionStart() const {
    // Having no selection is told by -1, since 0 is a valid start.
    return hasSelectedText() ? static_cast<int>(std::min(cursor_, anchor_)) : -1;
}

int ExpressionEdit::selectionEnd() const {
    return hasSelectedText() ? static_cast<int>(std::max(cursor_, anchor_)) : -1;
}

void ExpressionEdit::setSelection(int start, int length) {
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    anchor_ = std::clamp<qsizetype>(start, 0, text_.size());
    // A negative length puts the caret before the anchor: start 5 and length -2 give anchor 5 and
    // caret 3. The sum is made in qsizetype so that two large ints cannot overflow before the
    // clamp.
    cursor_ = std::clamp<qsizetype>(qsizetype(start) + length, 0, text_.size());
    joinable_ = Kind::Other;
    Changed(oldCursor, oldAnchor);
}

void ExpressionEdit::deselect() {
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    anchor_ = cursor_;
    Changed(oldCursor, oldAnchor);
}

void ExpressionEdit::selectAll() {
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    anchor_ = 0;
    cursor_ = text_.size();
    joinable_ = Kind::Other;
    Changed(oldCursor, oldAnchor);
}

void ExpressionEdit::insert(const QString& text) {
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    const qsizetype start = std::min(cursor_, anchor_);
    // Replaces the selection, if there is one, and always forms an undo step of its own, because
    // Kind::Other never joins.
    Edit(start, std::abs(cursor_ - anchor_), text, Kind::Other);
    Changed(oldCursor, oldAnchor);
}

void ExpressionEdit::Replace(qsizetype start, qsizetype end, const QString& text) {
    start = std::clamp<qsizetype>(start, 0, text_.size());
    // The end is clamped against the start already clamped, so a reversed range becomes empty:
    // Replace(5, 2, ...) in a text of ten inserts at 5 and removes nothing.
    end = std::clamp<qsizetype>(end, start, text_.size());
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    Edit(start, end - start, text, Kind::Other);
    Changed(oldCursor, oldAnchor);
}

// Replaces length characters at at and leaves the caret behind the inserted text. The range must
// already lie inside the text. It does not call Changed; the caller does so once its own work on
// caret and anchor is finished.
void ExpressionEdit::Edit(qsizetype at, qsizetype length, const QString& inserted, Kind kind) {
    if (length == 0 && inserted.isEmpty()) return;
    steps_.resize(done_);  // a new edit drops what was undone
    // Taken after the resize, which can move or drop the elements; the push_back below can move
    // them again, so the pointer is not used past it.
    Step* last = done_ > 0 ? &steps_.back() : nullptr;
    // As QLineEdit's undo: a run of typing, of Backspace or of Delete goes
    // back in one step.
    const bool joins = kind != Kind::Other && kind == joinable_ && last;
    // Typing joins when it replaces nothing and starts where the last insertion ended: a step at 3
    // that inserted "ab" takes in what is typed at 5.
    if (joins && kind == Kind::Typing && length == 0 && last->at + last->inserted.size() == at) {
        last->inserted += inserted;
    } else if (joins && kind == Kind::Backspace && last->inserted.isEmpty() && at + length == last->at) {
        // Backspace eats leftwards, so the text goes in front and the step's start moves: in "abc"
        // from the end, "c" is removed at 2, then "b" at 1, leaving one step at 1 that removed
        // "bc".
        last->removed.prepend(text_.mid(at, length));
        last->at = at;
    } else if (joins && kind == Kind::Delete && last->inserted.isEmpty() && at == last->at) {
        // Delete eats rightwards from a fixed place, so the text is added behind and the start
        // stays.
        last->removed += text_.mid(at, length);
    } else {
        // The removed text has to be read before Apply replaces it. Caret and anchor are stored as
        // they were, so undo brings the selection back too; a joined run keeps those from before
        // its first edit.
        steps_.push_back({at, text_.mid(at, length), inserted, cursor_, anchor_});
        ++done_;
    }
    Apply(at, length, inserted);
    cursor_ = anchor_ = at + inserted.size();
    // The next edit of the same kind may now join. MoveCursor and the selection methods reset this
    // to Other, so a run ends when the caret is moved, even if it comes back to the same place.
    joinable_ = kind;
}

void ExpressionEdit::Apply(qsizetype at, qsizetype length, const QString& inserted) {
    // The removed text is wanted only by the accessibility notice, so it is copied just when a
    // client is active, and before the replacement destroys it.
    const QString removed = QAccessible::isActive() ? text_.mid(at, length) : QString();
    text_.replace(at, length, inserted);
    Relayout();
    NotifyTextChanged(this, at, removed, inserted);
    emit textChanged(text_);
}

void ExpressionEdit::undo() {
    if (done_ == 0) return;
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    // done_ counts the steps in force: those below it can be undone, those from it on redone. Undo
    // therefore lowers it first and reverses the step it then points at.
    const Step& step = steps_[--done_];
    // The step run backwards: if it put "abc" in place of "x" at 2, three characters at 2 are
    // replaced by "x".
    Apply(step.at, step.inserted.size(), step.removed);
    cursor_ = step.cursorBefore;
    anchor_ = step.anchorBefore;
    joinable_ = Kind::Other;
    Changed(oldCursor, oldAnchor);
}

void ExpressionEdit::redo() {
    if (done_ == steps_.size()) return;
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    const Step& step = steps_[done_++];
    Apply(step.at, step.removed.size(), step.inserted);
    // The caret goes behind the inserted text with nothing selected, just where Edit had left it.
    cursor_ = anchor_ = step.at + step.inserted.size();
    joinable_ = Kind::Other;
    Changed(oldCursor, oldAnchor);
}

void ExpressionEdit::RemoveSelection() {
    // Leaves calling Changed to the caller, like Edit, and does nothing without a selection.
    if (!hasSelectedText()) return;
    Edit(std::min(cursor_, anchor_), std::abs(cursor_ - anchor_), QString(), Kind::Other);
}

void ExpressionEdit::Backspace() {
    if (hasSelectedText()) return RemoveSelection();
    if (cursor_ == 0) return;
    // One code point, as QLineEdit: a mark typed last goes alone.
    qsizetype from = cursor_ - 1;
    // If the character before the caret is the second half of a surrogate pair, the first half
    // goes with it; removing one half would leave broken text.
    if (from > 0 && text_[from].isLowSurrogate() && text_[from - 1].isHighSurrogate()) --from;
    Edit(from, cursor_ - from, QString(), Kind::Backspace);
}

void ExpressionEdit::Delete() {
    if (hasSelectedText()) return RemoveSelection();
    // Unlike Backspace, this takes the whole grapheme cluster: before an "e" with a combining
    // accent, both go. At the end of the text the length is 0, and Edit returns without recording
    // a step.
    Edit(cursor_, NextCharacter(cursor_) - cursor_, QString(), Kind::Delete);
}

void ExpressionEdit::InsertFromOutside(const QString& text) {
    // Returning here keeps the selection when the clipboard holds no text; going on would replace
    // it with nothing.
    if (text.isEmpty()) return;
    Edit(std::min(cursor_, anchor_), std::abs(cursor_ - anchor_), Blanked(text), Kind::Other);
}

void ExpressionEdit::cut() {
    if (!hasSelectedText()) return;
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    // The copy must come first, as RemoveSelection leaves no selected text to copy.
    copy();
    RemoveSelection();
    Changed(oldCursor, oldAnchor);
}

void ExpressionEdit::copy() const { CopyTo(QClipboard::Clipboard); }

void ExpressionEdit::CopyTo(int mode) const {
    const auto clipboardMode = static_cast<QClipboard::Mode>(mode);
    // Only some platforms, such as X11, have a separate mouse selection; elsewhere a request to
    // fill it is dropped.
    if (clipboardMode == QClipboard::Selection && !QGuiApplication::clipboard()->supportsSelection()) return;
    // With nothing selected the clipboard keeps what it had.
    if (hasSelectedText()) QGuiApplication::clipboard()->setText(selectedText(), clipboardMode);
}

void ExpressionEdit::paste() {
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    InsertFromOutside(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
    Changed(oldCursor, oldAnchor);
}

// The position must already be inside the text; nothing is clamped here. With mark set, the anchor
// stays and the selection stretches from it to the new caret. Calling Changed is again left to the
// caller.
void ExpressionEdit::MoveCursor(qsizetype position, bool mark) {
    cursor_ = position;
    if (!mark) anchor_ = position;
    joinable_ = Kind::Other;
}

// After every change of the text, the caret or the selection: the view
// follows the caret, and readers hear of the move.
void ExpressionEdit::Changed(qsizetype oldCursor, qsizetype oldAnchor) {
    // Scrolling comes first because the repaint and the caret rectangle given to the input method
    // are both worked out from first_ and shift_.
    ScrollToCaret();
    // The caret is shown at once and its blink period restarted, so it stays visible while the
    // user types or moves.
    caretShown_ = true;
    StartBlinking();
    update();
    // The bounds alone would not do: a bare caret going from 3 to 4 changes both of them, yet
    // nothing was or is selected. The first test rules that out.
    const bool selectionMoved = (oldCursor != oldAnchor || cursor_ != anchor_) &&
                                (std::min(oldCursor, oldAnchor) != std::min(cursor_, anchor_) ||
                                 std::max(oldCursor, oldAnchor) != std::max(cursor_, anchor_));
    // As from QLineEdit: a caret event whenever the caret moves and nothing
    // is selected, also when a selection just went (a reader then hears
    // where the caret now is); while text is selected, the selection event
    // carries the caret.
    if (selectionMoved) NotifySelection(this, std::min(cursor_, anchor_), std::max(cursor_, anchor_), cursor_);
    if (cursor_ != oldCursor && !hasSelectedText()) NotifyCaret(this, cursor_);
    // Makes the input method ask inputMethodQuery again for the caret's rectangle and the text
    // round it.
    updateMicroFocus();
}

// --- Caret stops -------------------------------------------------------------

qsizetype ExpressionEdit::NextCharacter(qsizetype position) const {
    if (position >= text_.size()) return text_.size();
    // The finder is given at most kClusterReach characters, so one step costs the same in a text
    // of any length.
    const qsizetype end = std::min(text_.size(), position + kClusterReach);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text_.constData() + position, end - position);
    const qsizetype next = finder.toNextBoundary();
    // With no boundary found ahead, the step still goes forward, to the end of the stretch looked
    // at.
    return next > 0 ? position + next : end;
}

qsizetype ExpressionEdit::PreviousCharacter(qsizetype position) const {
    if (position <= 0) return 0;
    const qsizetype start = std::max<qsizetype>(0, position - kClusterReach);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text_.constData() + start, position - start);
    // A new finder stands at the start of its stretch; it has to be put at the end, which is
    // position, before it can look back.
    finder.toEnd();
    const qsizetype previous = finder.toPreviousBoundary();
    return previous >= 0 ? start + previous : start;
}

// The stops of QLineEdit's Ctrl+Right: past a run of signs or of other
// characters, then past the blanks behind it.
qsizetype ExpressionEdit::NextWord(qsizetype position) const {
    const qsizetype size = text_.size();
    // In "ab + cd", 0 leads to 3, past "ab" and its blank, then 3 leads to 5, past the plus and
    // its blank. From a blank neither kind of run matches, and only the blanks are skipped.
    if (position < size && IsWordSeparator(text_[position])) {
        while (position < size && IsWordSeparator(text_[position])) ++position;
    } else {
        while (position < size && !text_[position].isSpace() && !IsWordSeparator(text_[position])) ++position;
    }
    while (position < size && text_[position].isSpace()) ++position;
    return position;
}

// Here the blanks are passed first, so the stops are the same as NextWord's: in "ab + cd", 7 leads
// to 5, then to 3, then to 0.
qsizetype ExpressionEdit::PreviousWord(qsizetype position) const {
    while (position > 0 && text_[position - 1].isSpace()) --position;
    if (position > 0 && IsWordSeparator(text_[position - 1])) {
        while (position > 0 && IsWordSeparator(text_[position - 1])) --position;
    } else {
        while (position > 0 && !text_[position - 1].isSpace() && !IsWordSeparator(text_[position - 1])) --position;
    }
    return position;
}

void ExpressionEdit::SelectWordAt(qsizetype position) {
    // One further than position, so that the character right of it counts: in "ab cd", position 3
    // looks back from 4 and finds 3, the start of "cd", where looking back from 3 would reach 0.
    const qsizetype start = PreviousWord(std::min(position + 1, text_.size()));
    // NextWord also passes the blanks behind the word, and the loop below takes them off again: in
    // "ab cd" at position 0 the end goes from 3 back to 2.
    qsizetype end = NextWord(start);
    while (end > position && text_[end - 1].isSpace()) --end;
    anchor_ = start;
    cursor_ = end;
    joinable_ = Kind::Other;
}

// --- Keys --------------------------------------------------------------------

void ExpressionEdit::keyPressEvent(QKeyEvent* event) {
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    if (!Handle(event)) {
        event->ignore();  // Enter, Escape, Up, Down, ...: the window's
        return;
    }
    event->accept();
    Changed(oldCursor, oldAnchor);
    // Keeps the X selection in step with selecting by keyboard. A key that leaves nothing selected
    // does not alter it.
    CopyTo(QClipboard::Selection);
}

// Carries out one key and returns false if the box has no use for it. Standard keys are matched
// through the platform's bindings, and the first branch that matches wins, so typed text is
// considered only after all the commands have been ruled out.
bool ExpressionEdit::Handle(QKeyEvent* event) {
    using K = QKeySequence;
    const auto is = [event](K::StandardKey key) { return event->matches(key); };
    const qsizetype start = std::min(cursor_, anchor_), end = std::max(cursor_, anchor_);
    // The caret's moves: where each key takes it, and whether it selects.
    enum class To { Start, End, NextCharacter, PreviousCharacter, NextWord, PreviousWord };
    struct Move {
        K::StandardKey key;
        To to;
        bool mark;
    };
    // In a box of one line, the start of the line, block and document are the same place, as are
    // the ends, so several standard keys share a target.
    static constexpr Move kMoves[] = {
        {K::MoveToStartOfLine, To::Start, false},      {K::MoveToStartOfBlock, To::Start, false},
        {K::MoveToStartOfDocument, To::Start, false},  {K::MoveToEndOfLine, To::End, false},
        {K::MoveToEndOfBlock, To::End, false},         {K::MoveToEndOfDocument, To::End, false},
        {K::SelectStartOfLine, To::Start, true},       {K::SelectStartOfBlock, To::Start, true},
        {K::SelectStartOfDocument, To::Start, true},   {K::SelectEndOfLine, To::End, true},
        {K::SelectEndOfBlock, To::End, true},          {K::SelectEndOfDocument, To::End, true},
        {K::MoveToNextChar, To::NextCharacter, false}, {K::MoveToPreviousChar, To::PreviousCharacter, false},
        {K::SelectNextChar, To::NextCharacter, true},  {K::SelectPreviousChar, To::PreviousCharacter, true},
        {K::MoveToNextWord, To::NextWord, false},      {K::MoveToPreviousWord, To::PreviousWord, false},
        {K::SelectNextWord, To::NextWord, true},       {K::SelectPreviousWord, To::PreviousWord, true},
    };
    const Move* move = std::find_if(std::begin(kMoves), std::end(kMoves), [&](const Move& m) { return is(m.key); });
    // Works out the new caret for the one move that matched. With caret 2 and anchor 5, a plain
    // move to the next character gives 5 when the selection collapses; under the Windows keys it
    // gives the character after 2.
    const auto target = [&](const Move& m) -> qsizetype {
        // A plain move out of a selection stops at its edge.
        const bool collapse = !m.mark && hasSelectedText() && !WindowsKeys();
        switch (m.to) {
            case To::Start: return 0;
            case To::End: return text_.size();
            case To::NextCharacter: return collapse ? end : NextCharacter(cursor_);
            case To::PreviousCharacter: return collapse ? start : PreviousCharacter(cursor_);
            case To::NextWord: return NextWord(cursor_);
            case To::PreviousWord: return PreviousWord(cursor_);
        }
        return cursor_;
    };
    if (is(K::Undo)) {
        undo();
    } else if (is(K::Redo)) {
        redo();
    } else if (is(K::SelectAll)) {
        selectAll();
    } else if (is(K::Copy)) {
        copy();
    } else if (is(K::Paste)) {
        paste();
    } else if (is(K::Cut)) {
        cut();
    } else if (is(K::DeleteEndOfLine)) {
        // Makes the rest of the text the selection and cuts it, so it lands on the clipboard. With
        // the caret at the end nothing is selected and cut does nothing.
        anchor_ = cursor_;
        cursor_ = text_.size();
        cut();
    } else if (is(K::DeleteCompleteLine)) {
        anchor_ = 0;
        cursor_ = text_.size();
        cut();
    } else if (move != std::end(kMoves)) {
        MoveCursor(target(*move), move->mark);
    } else if (is(K::Delete)) {
        Delete();
    } else if (is(K::DeleteEndOfWord)) {
        // Marking up to the next word stop lets Delete remove the stretch as a selection; an
        // existing selection is extended first, as its anchor stays. At the end of the text
        // neither call changes anything.
        MoveCursor(NextWord(cursor_), true);
        Delete();
    } else if (is(K::DeleteStartOfWord) ||
               (event->key() == Qt::Key_Backspace && (event->modifiers() & Qt::ControlModifier))) {
        // Backspace in chords the key scheme leaves unbound, as QLineEdit
        // takes them: with Ctrl the word before, else one character.
        MoveCursor(PreviousWord(cursor_), true);
        RemoveSelection();
    } else if (event->key() == Qt::Key_Backspace) {
        Backspace();
    } else {
        // Printable text, as QLineEdit takes it: not with Ctrl (AltGr is).
        const QString typed = event->text();
        // Modifiers and most function keys carry no text and are left to the window.
        if (typed.isEmpty()) return false;
        const QChar c = typed[0];
        const Qt::KeyboardModifiers mods = event->modifiers();
        // The first character decides for the whole text. Format characters pass with any
        // modifiers; others are refused with exactly Ctrl or Ctrl+Shift, so Ctrl+Alt, as which
        // AltGr can arrive, still types. Control characters such as those of Enter and Escape are
        // not printable and fall out. Half a surrogate pair is not printable either, so a pair is
        // tested separately.
        const bool accepted = c.category() == QChar::Other_Format ||
                              (mods != Qt::ControlModifier && mods != (Qt::ShiftModifier | Qt::ControlModifier) &&
                               (c.isPrint() || c.category() == QChar::Other_PrivateUse ||
                                (c.isHighSurrogate() && typed.size() > 1 && typed[1].isLowSurrogate())));
        if (!accepted) return false;
        // Typing over a selection starts a new undo step, since the length is not 0; the
        // characters typed after it then join that step.
        Edit(start, end - start, typed, Kind::Typing);
    }
    return true;
}

void ExpressionEdit::inputMethodEvent(QInputMethodEvent* event) {
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    // The composed text is taken when committed; the box shows no preedit.
    qsizetype start = std::min(cursor_, anchor_), length = std::abs(cursor_ - anchor_);
    if (event->replacementLength() > 0) {
        // The replacement counts from the caret: at 10, a start of -3 with a length of 3 replaces
        // 7 to 10. Both values come from the input method, so they are cut to the text.
        start = std::clamp<qsizetype>(cursor_ + event->replacementStart(), 0, text_.size());
        length = std::min<qsizetype>(event->replacementLength(), text_.size() - start);
    }
    if (length > 0 || !event->commitString().isEmpty()) Edit(start, length, event->commitString(), Kind::Other);
    event->accept();
    Changed(oldCursor, oldAnchor);
}

QVariant ExpressionEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
    // Positions relative to the stretch round the caret that the method sees.
    const qsizetype from = KeepPair(text_, std::max<qsizetype>(0, cursor_ - kSurroundingReach));
    const qsizetype to = KeepPair(text_, std::min(text_.size(), cursor_ + kSurroundingReach));
    switch (query) {
        case Qt::ImEnabled: return true;
        case Qt::ImCursorRectangle: {
            QRect caret = CharactersRect(cursor_, cursor_);
            // An empty rectangle means the caret is outside the laid-out view; the left edge of
            // the text area then gives the input method somewhere to put its window.
            if (caret.isEmpty()) caret = QRect(TextArea().topLeft(), QSize(1, TextArea().height()));
            return caret;
        }
        case Qt::ImFont: return font();
        case Qt::ImCursorPosition: return static_cast<int>(cursor_ - from);
        // An anchor outside the stretch is reported at its edge: with caret 1000 and anchor 0, the
        // stretch starts at 488 and the anchor is given as 0, the caret as 512.
        case Qt::ImAnchorPosition: return static_cast<int>(std::clamp(anchor_, from, to) - from);
        case Qt::ImSurroundingText: return text_.mid(from, to - from);
        case Qt::ImCurrentSelection: return selectedText().left(kSurroundingReach);
        case Qt::ImMaximumTextLength: return QVariant();
        case Qt::ImHints: return static_cast<int>(Qt::ImhNone);
        default: return QWidget::inputMethodQuery(query);
    }
}

bool ExpressionEdit::event(QEvent* event) {
    // Qt sends this before it tries shortcuts. Accepting it makes the key come back as an ordinary
    // key press, so nothing is edited here.
    if (event->type() == QEvent::ShortcutOverride) {
        // Editing keys are the box's, not the window's shortcuts'.
        auto* key = static_cast<QKeyEvent*>(event);
        using K = QKeySequence;
        for (K::StandardKey standard :
             {K::Undo, K::Redo, K::SelectAll, K::Copy, K::Paste, K::Cut, K::Delete, K::MoveToStartOfLine,
              K::MoveToEndOfLine, K::MoveToNextWord, K::MoveToPreviousWord, K::DeleteStartOfWord, K::DeleteEndOfWord})
            if (key->matches(standard)) {
                key->accept();
                return true;
            }
        if (!key->text().isEmpty() && key->text()[0].isPrint() && !(key->modifiers() & Qt::ControlModifier)) {
            key->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

// --- Mouse, menu, drag and drop ----------------------------------------------

void ExpressionEdit::mousePressEvent(QMouseEvent* event) {
    // A right press must not move the caret: the context menu works on the selection as it stands.
    if (event->button() == Qt::RightButton) return;
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    const QPoint at = event->position().toPoint();
    // The double click starts this timer, so another press near the same spot while it runs is the
    // third click and takes all the text.
    if (tripleClick_.isActive() && (at - tripleClickAt_).manhattanLength() < QApplication::startDragDistance()) {
        selectAll();
        return;
    }
    const qsizetype position = cursorPositionAt(at);
    const bool mark = event->modifiers() & Qt::ShiftModifier;
    const bool inSelection =
        hasSelectedText() && position >= std::min(cursor_, anchor_) && position < std::max(cursor_, anchor_);
    // A press in the selection leaves everything as it is until it is known what it becomes:
    // moving far enough or holding long enough starts a drag, while releasing earlier puts the
    // caret there.
    if (!mark && event->button() == Qt::LeftButton && inSelection) {
        pressAt_ = at;  // a drag of the selection, if the mouse moves on
        dragWait_.start(QApplication::startDragTime(), this);
        return;
    }
    // A middle press comes through here too, so the caret is already at the pointer when the
    // release pastes the X selection.
    MoveCursor(position, mark);
    Changed(oldCursor, oldAnchor);
}

void ExpressionEdit::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint at = event->position().toPoint();
    if (dragWait_.isActive()) {
        if ((at - pressAt_).manhattanLength() >= QApplication::startDragDistance()) DragSelection();
        return;
    }
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    // Stretches the selection from the anchor. A pointer left of the text gives a position before
    // the view, and Changed then scrolls to it.
    MoveCursor(cursorPositionAt(at), true);
    Changed(oldCursor, oldAnchor);
}

void ExpressionEdit::DragSelection() {
    // Has to stop before exec, which runs an event loop of its own: the timer would fire in it and
    // start a second drag.
    dragWait_.stop();
    auto* dragged = new QMimeData;
    dragged->setText(selectedText());
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data, and Qt deletes the drag object itself once it is over.
    drag->setMimeData(dragged);
    drag->exec(Qt::CopyAction);  // as QLineEdit: the text is copied, never moved
}

void ExpressionEdit::mouseReleaseEvent(QMouseEvent* event) {
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    if (event->button() == Qt::LeftButton && dragWait_.isActive()) {
        dragWait_.stop();  // a click in the selection, no drag: the caret goes there
        MoveCursor(cursorPositionAt(event->position().toPoint()), false);
        Changed(oldCursor, oldAnchor);
        return;
    }
    if (!QGuiApplication::clipboard()->supportsSelection()) return;
    if (event->button() == Qt::LeftButton) {
        CopyTo(QClipboard::Selection);
    } else if (event->button() == Qt::MiddleButton && rect().contains(event->position().toPoint())) {
        // Drops the selection so that the pasted text is added at the caret and replaces nothing.
        anchor_ = cursor_;
        InsertFromOutside(QGuiApplication::clipboard()->text(QClipboard::Selection));
        Changed(oldCursor, oldAnchor);
    }
}

void ExpressionEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    SelectWordAt(cursorPositionAt(event->position().toPoint()));
    // From now until the double-click interval has passed, mousePressEvent takes a nearby press
    // for a triple click.
    tripleClick_.start(QApplication::doubleClickInterval(), this);
    tripleClickAt_ = event->position().toPoint();
    Changed(oldCursor, oldAnchor);
}

void ExpressionEdit::contextMenuEvent(QContextMenuEvent* event) {
    // QLineEdit's menu, with its captions (and their translations) and names.
    auto* menu = new QMenu(this);
    menu->setObjectName("qt_edit_menu");
    // popup returns at once, so the menu has to outlive this call; it deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Adds one entry. The name serves both as object name and as theme icon name, and whether the
    // entry is enabled is settled when the menu opens.
    const auto add = [this, menu](const char* caption, QKeySequence::StandardKey key, const char* name, bool enabled,
                                  const std::function<void()>& run) {
        const QString text = QCoreApplication::translate("QLineEdit", caption);
        QAction* action = menu->addAction(key == QKeySequence::UnknownKey ? text : WithShortcut(text, key));
        action->setObjectName(name);
        action->setEnabled(enabled);
        if (QIcon::hasThemeIcon(name)) action->setIcon(QIcon::fromTheme(name));
        // With the box as context object, the connection ends when the box is destroyed.
        connect(action, &QAction::triggered, this, run);
    };
    const bool selected = hasSelectedText();
    add("&Undo", QKeySequence::Undo, "edit-undo", isUndoAvailable(), [this] { undo(); });
    add("&Redo", QKeySequence::Redo, "edit-redo", isRedoAvailable(), [this] { redo(); });
    menu->addSeparator();
    add("Cu&t", QKeySequence::Cut, "edit-cut", selected, [this] { cut(); });
    add("&Copy", QKeySequence::Copy, "edit-copy", selected, [this] { copy(); });
    add("&Paste", QKeySequence::Paste, "edit-paste", !QGuiApplication::clipboard()->text().isEmpty(),
        [this] { paste(); });
    // RemoveSelection does not report its change, so this entry calls Changed itself; the other
    // commands do so in their own methods.
    add("Delete", QKeySequence::UnknownKey, "edit-delete", selected, [this] {
        const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
        RemoveSelection();
        Changed(oldCursor, oldAnchor);
    });
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll, "select-all",
        !text_.isEmpty() && std::abs(cursor_ - anchor_) != text_.size(), [this] { selectAll(); });
    menu->popup(event->globalPos());
}

void ExpressionEdit::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void ExpressionEdit::dragMoveEvent(QDragMoveEvent* event) {
    // Without text in the drag, the offer is refused before the caret is touched.
    if (!event->mimeData()->hasText()) return event->ignore();
    event->acceptProposedAction();
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    // The caret follows the pointer to show where the text would land. This clears the selection
    // even when it is the box's own that is being dragged, which is why DragSelection copies the
    // text out beforehand.
    MoveCursor(cursorPositionAt(event->position().toPoint()), false);
    // Lets paintEvent draw the caret although the box may not have the focus during a drag.
    dropCaret_ = true;
    Changed(oldCursor, oldAnchor);
}

void ExpressionEdit::dragLeaveEvent(QDragLeaveEvent*) {
    dropCaret_ = false;
    update();
}

void ExpressionEdit::dropEvent(QDropEvent* event) {
    dropCaret_ = false;
    const QString dropped = event->mimeData()->text();
    if (dropped.isEmpty()) return event->ignore();
    const qsizetype oldCursor = cursor_, oldAnchor = anchor_;
    MoveCursor(cursorPositionAt(event->position().toPoint()), false);
    event->acceptProposedAction();
    // The insertion moves the caret behind the new text, so its start is kept: "abc" dropped at 4
    // leaves the caret at 7, and setting the anchor to 4 selects it.
    const qsizetype at = cursor_;
    InsertFromOutside(dropped);
    // As QLineEdit: text dragged within the box stays selected; text from
    // elsewhere leaves the caret behind it, so that typing goes on there.
    if (event->source() == this) anchor_ = at;
    Changed(oldCursor, oldAnchor);
}

// --- Focus, blinking, size ----------------------------------------------------

void ExpressionEdit::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) &&
        !hasSelectedText()) {
        selectAll();  // as QLineEdit: Tab into the box takes its text
    }
    caretShown_ = true;
    StartBlinking();
    update();
    QWidget::focusInEvent(event);
}

void ExpressionEdit::focusOutEvent(QFocusEvent* event) {
    blink_.stop();
    const Qt::FocusReason reason = event->reason();
    // Going to another window or opening a popup keeps the selection; otherwise the context menu
    // would find nothing left to cut or copy.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && hasSelectedText()) deselect();
    update();
    QWidget::focusOutEvent(event);
}

void ExpressionEdit::StartBlinking() {
    // The flash time covers one showing and one hiding, so the timer runs at half of it. Below 2
    // the half would be 0; the timer is then stopped and the caret stays steadily visible.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash >= 2)
        blink_.start(flash / 2, this);
    else
        blink_.stop();
}

void ExpressionEdit::timerEvent(QTimerEvent* event) {
    if (event->timerId() == blink_.timerId()) {
        caretShown_ = !caretShown_;
        update();  // the box is small: its whole view is a short run
    } else if (event->timerId() == tripleClick_.timerId()) {
        // A basic timer repeats until stopped, and this one is meant to fire once.
        tripleClick_.stop();
    } else if (event->timerId() == dragWait_.timerId()) {
        DragSelection();  // a press held that long drags, as in QLineEdit
    }
}

void ExpressionEdit::resizeEvent(QResizeEvent*) {
    // A wider box may need a longer run than was laid out for the old width, and the caret may now
    // lie past the edge of a narrower one.
    Relayout();
    ScrollToCaret();
}

void ExpressionEdit::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Another font or style changes the widths and the text area, so the old line no longer
        // fits them.
        Relayout();
        ScrollToCaret();
    }
    QWidget::changeEvent(event);
}

QSize ExpressionEdit::sizeHint() const {
    const QFontMetrics metrics(font());
    const int height = std::max(metrics.height(), 14) + 2 * kVerticalMargin;
    const int width = metrics.horizontalAdvance(QLatin1Char('x')) * 17 + 2 * kHorizontalMargin;
    QStyleOptionFrame option;
    InitStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), this);
}

QSize ExpressionEdit::minimumSizeHint() const { return sizeHint(); }

// --- The view ------------------------------------------------------------------

void ExpressionEdit::InitStyleOption(QStyleOptionFrame* option) const {
    // As QLineEdit's, so that the style draws the same panel and focus frame.
    option->initFrom(this);
    option->rect = contentsRect();
    option->lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, option, this);
    option->midLineWidth = 0;
    option->state |= QStyle::State_Sunken;
    option->features = QStyleOptionFrame::None;
}

QRect ExpressionEdit::TextArea() const {
    QStyleOptionFrame option;
    InitStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const int height = QFontMetrics(font()).height();
    // Centres the line, with an odd pixel going above: contents 21 high and a font 16 high leave
    // 5, of which (5 + 1) / 2 = 3 are on top.
    return QRect(contents.x() + kHorizontalMargin, contents.y() + (contents.height() - height + 1) / 2,
                 contents.width() - 2 * kHorizontalMargin, height);
}

// Gives the line for the current view, laid out on first use and kept until laidOut_ is cleared.
// Its positions count from first_ and its pixels from the left of that character, so callers add
// or subtract first_ and shift_.
const QTextLine& ExpressionEdit::LaidOut() const {
    if (laidOut_) return line_;
    // Up to the frame: the margin right of the text area shows text too.
    const qreal need = shift_ + TextArea().width() + kHorizontalMargin + 1;
    qsizetype run = FirstGuess(QFontMetricsF(font()), need);
    for (;;) {
        const qsizetype end = KeepPair(text_, std::min(text_.size(), first_ + run));
        line_ = LayOutLine(layout_, Displayed(QStringView(text_).mid(first_, end - first_)), font());
        // Enough is either the end of the text or a line that reaches the needed width. Narrow
        // characters can make the first guess fall short, and doubling the run settles it in few
        // rounds.
        if (end == text_.size() || line_.naturalTextWidth() >= need) break;
        run *= 2;
    }
    laidOut_ = true;
    return line_;
}

qsizetype ExpressionEdit::EndOfView() const {
    const QTextLine& line = LaidOut();
    const qsizetype runEnd = first_ + line.textLength();
    // Asks for the character lying under the right edge, not for the nearest gap between two.
    const qsizetype last = first_ + line.xToCursor(shift_ + TextArea().width(), QTextLine::CursorOnCharacter);
    return last >= runEnd ? runEnd : NextCharacter(last);  // the one cut at the edge counts
}

// Gives the distance from the left of the text area, which is negative in the hidden part and can
// exceed the width. Returns false, with x untouched, for a position outside the laid-out run.
bool ExpressionEdit::XOf(qsizetype position, qreal* x) const {
    const QTextLine& line = LaidOut();
    if (position < first_ || position > first_ + line.textLength()) return false;
    *x = line.cursorToX(static_cast<int>(position - first_)) - shift_;
    return true;
}

qsizetype ExpressionEdit::PositionAtX(qreal x) const {
    // Left of the text area while more lies left: the character that far
    // left in the text, at least one character on, so that a selecting drag
    // past the edge scrolls as far as the pointer went, as in QLineEdit.
    if (x < 0 && (first_ > 0 || shift_ > 0)) {
        // If first_ is partly hidden, showing it whole is already one character on; if it is fully
        // visible, the one before it is.
        const qsizetype oneOn = first_ > 0 && shift_ <= 0 ? PreviousCharacter(first_) : first_;
        // With x = -30 and shift_ = 4, the first 4 pixels are still those of first_, so the place
        // sought is 26 pixels left of it.
        const qreal left = -x - shift_;  // pixels left of first_
        if (left <= 0) return oneOn;
        QTextLayout layout;
        QTextLine line;
        const qsizetype start = RunEndingAt(first_, left, layout, &line);
        // The run ends at first_, so the distance is taken off its right end: 100 pixels of run
        // less 26 give 74. A pointer beyond the start of the text is held at 0.
        const qreal at = std::max<qreal>(0, line.naturalTextWidth() - left);
        return std::min(oneOn, start + line.xToCursor(at, QTextLine::CursorBetweenCharacters));
    }
    const QTextLine& line = LaidOut();
    return first_ + line.xToCursor(x + shift_, QTextLine::CursorBetweenCharacters);
}

int ExpressionEdit::cursorPositionAt(const QPoint& point) const {
    return static_cast<int>(PositionAtX(point.x() - TextArea().x()));
}

// The part of the text from start to end as a rectangle in the box. It is empty if either position
// lies outside the laid-out run or the stretch is out of sight.
QRect ExpressionEdit::CharactersRect(qsizetype start, qsizetype end) const {
    const QRect area = TextArea();
    qreal left, right;
    if (!XOf(start, &left) || !XOf(end, &right)) return QRect();
    if (right < 0 || left > area.width()) return QRect();
    // Rounds outwards, so 3.4 to 10.2 becomes 3 to 11, a width of 8. The minimum of 1 gives a bare
    // caret, where start equals end, a rectangle that is not empty.
    return QRect(area.x() + qFloor(left), area.y(), std::max(1, qCeil(right) - qFloor(left)), area.height());
}

// Keeps the caret in view as QLineEdit does: a caret past the right edge
// goes to the edge, one left of it to the left edge, and text that ends
// inside the box is not left of it.
void ExpressionEdit::ScrollToCaret() {
    const qreal width = TextArea().width();
    qreal x = 0;
    // A caret at first_ counts as out of view while shift_ hides part of that character, because
    // its left edge is hidden with it.
    if (cursor_ < first_ || (cursor_ == first_ && shift_ > 0)) {
        first_ = cursor_;
        shift_ = 0;
        Relayout();
    } else if (!XOf(cursor_, &x) || x >= width) {
        // Reached when the caret is beyond the laid-out run or at or past the right edge; the view
        // is then moved so that it ends at the caret.
        EndViewAt(cursor_);
    }
    if (first_ == 0 && shift_ <= 0) return;
    const QTextLine& line = LaidOut();
    // After a deletion or a widening there can be room at the right while text is hidden at the
    // left. With width 100, a line of 150 and shift_ 80, only 70 pixels are used, so the end is
    // brought to the right edge. The 1 matches the caret's column in EndViewAt.
    if (first_ + line.textLength() == text_.size() && line.naturalTextWidth() - shift_ < width - 1)
        EndViewAt(text_.size());
}

// The counterpart of LaidOut towards the left: lays out a run that ends at position and is at
// least width wide, or begins at the start of the text, and returns where it begins. The line
// belongs to the caller's layout, which must live as long.
qsizetype ExpressionEdit::RunEndingAt(qsizetype position, qreal width, QTextLayout& layout, QTextLine* line) const {
    qsizetype run = FirstGuess(QFontMetricsF(font()), width);
    for (;;) {
        const qsizetype start = KeepPair(text_, std::max<qsizetype>(0, position - run));
        *line = LayOutLine(layout, Displayed(QStringView(text_).mid(start, position - start)), font());
        if (start == 0 || line->naturalTextWidth() >= width) return start;
        run *= 2;
    }
}

void ExpressionEdit::EndViewAt(qsizetype position) {
    const qreal width = TextArea().width() - 1;  // the caret's column at the right edge
    QTextLayout layout;
    QTextLine line;
    const qsizetype start = RunEndingAt(position, width, layout, &line);
    const qreal left = line.naturalTextWidth() - width;
    if (left <= 0) {
        first_ = start;  // 0: it all fits
        shift_ = 0;
    } else {
        // A run of 150 for a width of 99 has 51 pixels too many. If the character under 51 begins
        // at 48, the view starts with it and shift_ becomes 3, so the caret stands exactly in the
        // last column.
        const int c = line.xToCursor(left, QTextLine::CursorOnCharacter);
        first_ = start + c;
        shift_ = left - line.cursorToX(c);
    }
    Relayout();
}

void ExpressionEdit::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame panel;
    InitStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QRect area = TextArea();
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    // Set after the panel is drawn, so that the frame is not clipped away but text running past
    // the contents is.
    painter.setClipRect(contents);
    const QTextLine& line = LaidOut();
    const QFontMetrics metrics(font());
    // Moves the line left by the hidden pixels. A character from a taller fallback font raises the
    // line's ascent, say to 15 where the font has 12; drawing 3 higher keeps the baseline where it
    // was.
    const QPointF origin(area.x() - shift_, area.y() - (line.ascent() - metrics.ascent()));
    QList<QTextLayout::FormatRange> selections;
    // The selection is cut to the laid-out run, as the layout knows no other characters; if none
    // of it is in the run, start is not below end and no range is added.
    const qsizetype start = std::max(std::min(cursor_, anchor_), first_);
    const qsizetype end = std::min(std::max(cursor_, anchor_), first_ + line.textLength());
    const QPalette palette = this->palette();
    if (start < end) {
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(start - first_);
        range.length = static_cast<int>(end - start);
        range.format.setBackground(palette.brush(QPalette::Highlight));
        range.format.setForeground(palette.brush(QPalette::HighlightedText));
        selections.push_back(range);
    }
    painter.setPen(palette.color(QPalette::Text));
    // Text to the frame, selections as high as the line.
    layout_.draw(&painter, origin, selections, QRect(contents.left(), area.top(), contents.width(), area.height()));
    // The caret is drawn only within the laid-out run, as its place is handed to the layout
    // counted from first_.
    if (((hasFocus() && caretShown_) || dropCaret_) && cursor_ >= first_ && cursor_ <= first_ + line.textLength())
        layout_.drawCursor(&painter, origin, static_cast<int>(cursor_ - first_),
                           style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel, this));
}

}  // namespace gui
