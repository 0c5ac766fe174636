#pragma once
// The expression box as assistive technology reads it: an editable text, as
// Qt offers a line edit (its text, caret, selection, the rectangles of the
// characters in view, text by character, word, sentence and line), which a
// reader may also change (insert, delete, replace). Text by word or
// character is found in a stretch round the offset, not in the whole text,
// so a reader that follows the caret through 10 MB costs what it reads.
#include <QString>

namespace gui {

class ExpressionEdit;

// Makes the accessible interface of every ExpressionEdit the one above.
void InstallExpressionEditAccessibility();

// Tell readers of a change; each does nothing while no reader listens.
void NotifyTextChanged(ExpressionEdit* edit, qsizetype at, const QString& removed, const QString& inserted);
void NotifyCaret(ExpressionEdit* edit, qsizetype position);
void NotifySelection(ExpressionEdit* edit, qsizetype start, qsizetype end, qsizetype caret);

}  // namespace gui
