// The expression box on its own: the keys against Qt's line edit, the view
// of long texts, undo, the clipboard, the mouse, drag and drop, its look
// against a line edit's, and what accessibility reads of it.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QStyleHints>
#include <QTimer>
#include <QtTest>

#include "expression_edit.h"
#include "expression_edit_accessible.h"

namespace {

// One step of a keyboard table: a key with its modifiers, or a text typed.
struct Key {
    // A step is either a key or a text. Press looks at typed first, so key and modifiers count
    // only while typed is empty; K and T each leave the other half at its default.
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString typed;
};
using Keys = QList<Key>;

Key K(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { return {key, modifiers, {}}; }
Key T(const QString& typed) { return {Qt::Key_unknown, Qt::NoModifier, typed}; }

// Typed text goes in as a keyboard gives it, a character a key (QTest's
// keyClicks takes ASCII only).
void Press(QWidget* box, const Key& key) {
    // An empty typed marks a key step, so T("") would not type nothing: it would click
    // Key_unknown.
    if (key.typed.isEmpty()) return QTest::keyClick(box, key.key, key.modifiers);
    for (qsizetype i = 0; i < key.typed.size(); ++i) {
        // A character outside the basic plane is two UTF-16 units and goes in as one key event.
        // For U+1F600 n is 2, mid takes both units, and i moves on by 1 here and by 1 in the loop.
        // Sent apart, the box would get two halves that are no characters.
        const qsizetype n = key.typed[i].isHighSurrogate() ? 2 : 1;
        // The event carries the character only in its text; the key stays Key_unknown, so nothing
        // can match it as a shortcut. It goes straight to the widget and so needs neither focus
        // nor a shown window.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, key.typed.mid(i, n));
        QApplication::sendEvent(box, &press);
        i += n - 1;
    }
}

// Gives at least size characters of "1+" followed by "END". An even size comes out as exactly size
// + 3: Long(100000) has 100003 characters, the last at index 100002. An odd size gains one more:
// Long(5) is "1+1+1+END", 9 characters.
QString Long(qsizetype size) {
    QString text;
    // Reserved up front, because the loop appends two characters at a time and the largest texts
    // here have over ten million.
    text.reserve(size + 3);
    while (text.size() < size) text += "1+";
    return text + "END";
}

}  // namespace

// Each slot runs between init and cleanup, once for each row where it has a _data table, so text,
// undo history and selection never carry over. Where Qt's own line edit is the model, a QLineEdit
// gets the same input and the two are compared, so the expected results follow the Qt and the
// platform the test runs on. The other tests spell out their results.
class ExpressionEditTest : public QObject {
    Q_OBJECT

    gui::ExpressionEdit* box = nullptr;
    // The application's cursor flash time from before the first test. It is a global setting that
    // looksLikeALineEdit changes, and cleanup puts it back from here.
    int flashTime = 0;

    // A box as the window has it: 193 x 21, the window's font size.
    void Show(gui::ExpressionEdit* edit) {
        QFont font = edit->font();
        font.setPixelSize(11);
        edit->setFont(font);
        edit->resize(193, 21);
        edit->show();
        // QVERIFY returns from the function it stands in, so a failed wait ends this helper and
        // marks the test as failed, while the calling test runs on to its next check.
        QVERIFY(QTest::qWaitForWindowExposed(edit));
    }
    // The caret is drawn inside the box, with the text's end in view.
    static bool CaretInside(gui::ExpressionEdit* edit) {
        // An empty range, from the caret to the caret, asks for the place of the caret itself. A
        // null rectangle counts as not inside.
        const QRect caret = edit->CharactersRect(edit->cursorPosition(), edit->cursorPosition());
        return !caret.isNull() && edit->rect().contains(caret);
    }

private slots:
    void initTestCase() { flashTime = QGuiApplication::styleHints()->cursorFlashTime(); }
    void init() {
        // The box has no parent, so the test owns it and cleanup has to delete it. It is also not
        // shown yet: tests that need positions on screen or a real view call Show first.
        box = new gui::ExpressionEdit;
        box->setObjectName("EDT_Expression");
    }
    void cleanup() {
        // Restored here and not at the end of the test that changes it, since a failed check
        // returns from that test early while cleanup still runs.
        QGuiApplication::styleHints()->setCursorFlashTime(flashTime);
        delete box;
        box = nullptr;
    }

    // The rows hold no expected results: each gives a text, a caret position in UTF-16 units and
    // the keys, and the test compares with a QLineEdit after every key. A new row therefore needs
    // only input that is worth comparing.
    void keysWorkAsInALineEdit_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<Keys>("keys");
        const auto C = Qt::ControlModifier, S = Qt::ShiftModifier;
        const QString expression = "x1 + (y2 - 3.5)*z";
        // The expression has 17 characters. The caret goes from 5 to 0, 1, 2, 17, 16, 17, and the
        // last Right is pressed at the end, where there is nowhere left to go.
        QTest::newRow("home, end, arrows")
            << expression << 5 << Keys{K(Qt::Key_Home), K(Qt::Key_Right), K(Qt::Key_Right), K(Qt::Key_End),
                                       K(Qt::Key_Left), K(Qt::Key_Right), K(Qt::Key_Right)};
        QTest::newRow("word moves") << expression << 0
                                    << Keys{K(Qt::Key_Right, C), K(Qt::Key_Right, C), K(Qt::Key_Right, C),
                                            K(Qt::Key_Right, C), K(Qt::Key_Right, C), K(Qt::Key_Right, C),
                                            K(Qt::Key_Left, C),  K(Qt::Key_Left, C),  K(Qt::Key_Left, C)};
        // Caret 7 is between the c and the d, so the first move starts inside a word. Blanks at
        // both ends and the run of two commas are the places where word rules tend to differ.
        QTest::newRow("words among blanks")
            << QString("  ab  cd,, ef  ") << 7
            << Keys{K(Qt::Key_Left, C),  K(Qt::Key_Left, C),  K(Qt::Key_Left, C), K(Qt::Key_Right, C),
                    K(Qt::Key_Right, C), K(Qt::Key_Right, C), K(Qt::Key_Right, C)};
        // Two kinds of step are mixed here: shifted keys that move one end of the selection, also
        // back across its fixed end at 4, and plain arrows that meet a selection and have to drop
        // it with the caret at the right side of it.
        QTest::newRow("shift selects") << expression << 4
                                       << Keys{K(Qt::Key_Right, S), K(Qt::Key_Right, S),     K(Qt::Key_Right, C | S),
                                               K(Qt::Key_Left, S),  K(Qt::Key_End, S),       K(Qt::Key_Home, S),
                                               K(Qt::Key_Left),     K(Qt::Key_Right, C | S), K(Qt::Key_Right)};
        // Ctrl+Shift+Right selects the first word, which "ab" replaces; after Ctrl+A the q
        // replaces everything, and "+r" goes on behind it, leaving "q+r".
        QTest::newRow("typing replaces the selection")
            << expression << 0 << Keys{K(Qt::Key_Right, C | S), T("ab"), K(Qt::Key_A, C), T("q"), T("+r")};
        // Delete at the end and Backspace at the start have nothing to take and must change
        // nothing. The last Delete meets one selected character and takes the selection, not the
        // character behind it.
        QTest::newRow("backspace and delete")
            << expression << 6 << Keys{K(Qt::Key_Backspace), K(Qt::Key_Delete),   K(Qt::Key_Backspace, S),
                                       K(Qt::Key_End),       K(Qt::Key_Delete),   K(Qt::Key_Home),
                                       K(Qt::Key_Backspace), K(Qt::Key_Right, S), K(Qt::Key_Delete)};
        QTest::newRow("delete words") << expression << 8
                                      << Keys{K(Qt::Key_Backspace, C), K(Qt::Key_Delete, C), K(Qt::Key_Backspace, C),
                                              K(Qt::Key_Delete, C)};
        // The text has 8 characters, so the caret starts at its end. The row types and deletes
        // among letters and signs that take more than one byte in UTF-8 but one unit in a QString.
        QTest::newRow("outside ASCII") << QString("äb + π·€") << 8
                                       << Keys{K(Qt::Key_Left), K(Qt::Key_Left, C), K(Qt::Key_Backspace),
                                               T("ö"),          K(Qt::Key_Home),    K(Qt::Key_Delete)};
        // U+1F600 is two units, so the first three Rights go 0, 1, 3, 4. The e and its U+0301 are
        // two units as well, which the caret passes in one step; stopping between them would let a
        // Delete tear the accent off its letter.
        QTest::newRow("pairs and marks") << QString::fromUtf8("a\U0001F600b e\u0301x") << 0
                                         << Keys{K(Qt::Key_Right), K(Qt::Key_Right),     K(Qt::Key_Right),
                                                 K(Qt::Key_Left),  K(Qt::Key_Delete),    K(Qt::Key_End),
                                                 K(Qt::Key_Left),  K(Qt::Key_Left),      K(Qt::Key_Delete),
                                                 K(Qt::Key_End),   K(Qt::Key_Backspace), K(Qt::Key_Backspace)};
        // Typing after an undo replaces what could be redone: the redo brings back "-d" and not
        // "*c".
        QTest::newRow("undo and redo of typing")
            << QString("a+b") << 3
            << Keys{T("*c"), K(Qt::Key_Z, C), T("-d"), K(Qt::Key_Z, C), K(Qt::Key_Z, C | S), K(Qt::Key_Z, C)};
        // The text is compared after each key, so the single undo already shows whether the three
        // backspaces count as one step or as three.
        QTest::newRow("undo of a run of backspaces")
            << QString("abcdef") << 6
            << Keys{K(Qt::Key_Backspace), K(Qt::Key_Backspace), K(Qt::Key_Backspace), K(Qt::Key_Z, C),
                    K(Qt::Key_Z, C | S)};
        // The second undo shows whether anything is left to take back once the first has dealt
        // with the run of deletes.
        QTest::newRow("undo of a run of deletes")
            << QString("abcdef") << 1 << Keys{K(Qt::Key_Delete), K(Qt::Key_Delete), K(Qt::Key_Z, C), K(Qt::Key_Z, C)};
        QTest::newRow("undo of typing, then of backspaces")
            << QString("a") << 1 << Keys{T("xyz"),        K(Qt::Key_Backspace), K(Qt::Key_Backspace),
                                         K(Qt::Key_Z, C), K(Qt::Key_Z, C),      K(Qt::Key_Z, C)};
        QTest::newRow("undo of typed words") << QString("") << 0 << Keys{T("ab cd+ef"), K(Qt::Key_Z, C)};
        // Typing "ab" behind the q gives "qab"; after the Left, "cd" goes in before the b and
        // gives "qacdb". The two undos show whether moving the caret ends the step that typing
        // builds up.
        QTest::newRow("undo of typing on both sides of a move")
            << QString("q") << 1 << Keys{T("ab"), K(Qt::Key_Left), T("cd"), K(Qt::Key_Z, C), K(Qt::Key_Z, C)};
        QTest::newRow("redo by ctrl+y") << QString("a") << 1 << Keys{T("b"), K(Qt::Key_Z, C), K(Qt::Key_Y, C)};
        // Replacing a selection is a removal and an insertion; undoing twice and redoing once
        // shows how these are grouped into steps.
        QTest::newRow("undo of typing over a selection")
            << expression << 0
            << Keys{K(Qt::Key_Right, C | S), T("Q"), K(Qt::Key_Z, C), K(Qt::Key_Z, C), K(Qt::Key_Z, C | S)};
        // What Ctrl+K and Ctrl+U do depends on the key scheme of the platform. The row asks only
        // that both boxes do the same, and that an undo after each gives the same text.
        QTest::newRow("delete to the end, the whole line")
            << expression << 4 << Keys{K(Qt::Key_K, C), K(Qt::Key_Z, C), K(Qt::Key_U, C), K(Qt::Key_Z, C)};
        QTest::newRow("home and end out of a selection")
            << expression << 4 << Keys{K(Qt::Key_Right, S), K(Qt::Key_Home),    K(Qt::Key_End, S),
                                       K(Qt::Key_End),      K(Qt::Key_Left, S), K(Qt::Key_Left, C)};
        QTest::newRow("word deletes from a selection")
            << expression << 8
            << Keys{K(Qt::Key_Left, S), K(Qt::Key_Backspace, C), K(Qt::Key_Right, S), K(Qt::Key_Delete, C)};
        // The two joined people are 5 units (two pairs and a joiner) and the flag is 4 (two
        // pairs), so with a, b and c the text has 12. Moving, selecting and deleting must stop
        // where the line edit stops, never at a place of the box's own.
        QTest::newRow("joined emoji and flags")
            << QString::fromUtf8("a👨‍👩b🇩🇪c") << 0
            << Keys{K(Qt::Key_Right),     K(Qt::Key_Right), K(Qt::Key_Right),   K(Qt::Key_Right),   K(Qt::Key_Left),
                    K(Qt::Key_Backspace), K(Qt::Key_End),   K(Qt::Key_Left, S), K(Qt::Key_Left, S), K(Qt::Key_Delete)};
        QTest::newRow("word moves outside ASCII")
            << QString::fromUtf8("äb+π €x ǘy") << 0
            << Keys{K(Qt::Key_Right, C), K(Qt::Key_Right, C), K(Qt::Key_Right, C),    K(Qt::Key_Right, C),
                    K(Qt::Key_Right, C), K(Qt::Key_Left, C),  K(Qt::Key_Backspace, C)};
        // The x typed last shows where Tab, Ctrl+B and Insert have left the caret, and whether
        // Insert has switched to overwriting.
        QTest::newRow("tab, ctrl letters, insert")
            << QString("ab") << 1 << Keys{K(Qt::Key_Tab), K(Qt::Key_B, C), K(Qt::Key_Insert), T("x")};
        // Backspace with Ctrl takes the word before, with other modifiers a
        // character, unless the key scheme binds the chord (Alt for Undo: here
        // both give back the typed x).
        QTest::newRow("backspace with modifiers")
            << QString("ab+cd ef") << 8 << Keys{T("x"),
                                                K(Qt::Key_Backspace, Qt::AltModifier),
                                                K(Qt::Key_Backspace, Qt::MetaModifier),
                                                K(Qt::Key_Backspace, C | S),
                                                T("q"),
                                                K(Qt::Key_Backspace, C | Qt::AltModifier)};
        // Every key here finds nothing to move over, delete or select; the 7 then shows that the
        // box still takes text.
        QTest::newRow("empty") << QString() << 0
                               << Keys{K(Qt::Key_Backspace), K(Qt::Key_Delete), K(Qt::Key_Left), K(Qt::Key_End),
                                       K(Qt::Key_Right, C),  K(Qt::Key_A, C),   T("7")};
    }
    void keysWorkAsInALineEdit() {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(Keys, keys);
        // The model. It is never shown: the keys are sent to it directly, and text, caret and
        // selection do not need a window.
        QLineEdit line;
        line.setText(text);
        // The caret has to be set after the text, because setText moves it to the end.
        line.setCursorPosition(cursor);
        box->setText(text);
        box->setCursorPosition(cursor);
        // Both boxes get one key and are compared before the next, so a failure names the first
        // key they disagree on. Compared only at the end, a later key could hide a difference or
        // pile more on top of it.
        for (qsizetype i = 0; i < keys.size(); ++i) {
            Press(&line, keys[i]);
            Press(box, keys[i]);
            const QByteArray step = "after key " + QByteArray::number(i);
            QVERIFY2(box->text() == line.text(), step + ": " + box->text().toUtf8() + " / " + line.text().toUtf8());
            QVERIFY2(box->cursorPosition() == line.cursorPosition(),
                     step + ": caret " + QByteArray::number(box->cursorPosition()) + " / " +
                         QByteArray::number(line.cursorPosition()));
            QVERIFY2(box->selectedText() == line.selectedText(), step);
            // With nothing selected a QLineEdit gives -1 here, so the box has to give -1 too and
            // not the caret's position.
            QVERIFY2(box->selectionStart() == line.selectionStart(), step);
        }
    }

    // Enter, Escape, Up and Down are the window's: the box leaves them.
    void leavesTheWindowsKeys() {
        box->setText("a+b");
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Up, Qt::Key_Down}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(box, &press);
            // An event starts out accepted, so finding it not accepted means that the box has
            // ignored it. That is what lets a key go on to the parent widget.
            QVERIFY2(!press.isAccepted(), qPrintable(QKeySequence(key).toString()));
        }
        QCOMPARE(box->text(), QString("a+b"));
    }

    // The sizes are all even, so the texts have size + 3 characters, up to 10485763.
    void longTextsShowTheCaretsPart_data() {
        QTest::addColumn<qsizetype>("size");
        for (qsizetype size : {600000, 1600000, 2800000, 3600000, 10 * 1024 * 1024})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    void longTextsShowTheCaretsPart() {
        QFETCH(qsizetype, size);
        Show(box);
        const QString text = Long(size);
        box->setFocus();
        box->setText(text);
        QTest::keyClick(box, Qt::Key_Home);
        QCOMPARE(box->FirstInView(), qsizetype(0));
        QVERIFY(CaretInside(box));
        QTest::keyClick(box, Qt::Key_End);
        QCOMPARE(box->cursorPosition(), int(text.size()));
        QCOMPARE(box->EndOfView(), text.size());  // "END" is in view
        // Fewer than 100 characters are in view at the end of the text, which bounds the view from
        // the other side: a view that began far to the left would still pass the check on
        // EndOfView.
        QVERIFY(box->FirstInView() > text.size() - 100);
        QVERIFY(CaretInside(box));
        // The whole "END" shows, its last character at the right edge.
        const QRect end = box->CharactersRect(text.size() - 3, text.size());
        QVERIFY(box->rect().contains(end));
        // The 10 pixels leave room for the frame and margin at the right; a larger gap would mean
        // that the view stops short of the edge.
        QVERIFY(end.right() > box->width() - 10);
        QTest::keyClicks(box, "+2+2");
        QCOMPARE(box->text().right(7), QString("END+2+2"));
        // Typing at the end has to move the view along, since the four new characters do not fit
        // behind "END".
        QCOMPARE(box->EndOfView(), box->text().size());
        QVERIFY(CaretInside(box));
        // In the middle: the caret's part, typed into there.
        box->setCursorPosition(int(text.size() / 2));
        QVERIFY(CaretInside(box));
        QTest::keyClicks(box, "q");
        // The caret stood at text.size() / 2, so the q lands at that index. For size 600000 this
        // is 600003 / 2 = 300001; the "+2+2" typed at the end does not shift it.
        QCOMPARE(box->text()[text.size() / 2], QChar('q'));
        QVERIFY(CaretInside(box));
        // The view reaches from FirstInView up to but not including EndOfView, hence <= on one
        // side and > on the other: the q itself must be among the characters in view.
        QVERIFY(box->FirstInView() <= text.size() / 2 && box->EndOfView() > text.size() / 2);
        QTest::keyClick(box, Qt::Key_Left, Qt::ControlModifier);
        QVERIFY(CaretInside(box));
        // Deleting at the end pulls the text back in: no blank right of it.
        QTest::keyClick(box, Qt::Key_End);
        // The right edge of the last character, kept to compare with. The text ends in "END+2+2"
        // now, and five backspaces take "+2+2" and the D, so another character comes last
        // afterwards and has to end at the same pixel.
        const QRect before = box->CharactersRect(box->text().size() - 1, box->text().size());
        for (int i = 0; i < 5; ++i) QTest::keyClick(box, Qt::Key_Backspace);
        QCOMPARE(box->EndOfView(), box->text().size());
        QCOMPARE(box->CharactersRect(box->text().size() - 1, box->text().size()).right(), before.right());
    }

    // The box draws itself as Qt's line edit does: panel, frame, text,
    // selection, focus frame and caret.
    void looksLikeALineEdit_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("focus");
        // The start of a selection of 3 characters, or -1 for none.
        QTest::addColumn<int>("selectFrom");
        QTest::newRow("empty") << QString() << false << -1;
        QTest::newRow("short") << QString("(x + 1) * y ^ 2") << false << -1;
        QTest::newRow("focused, caret at the start") << QString("a+b") << true << -1;
        QTest::newRow("focused, selected") << QString("(x + 1) * y ^ 2") << true << 3;
        // 123 characters, far wider than the box. Selecting from the start keeps the view there,
        // so the picture has text cut off at the right edge.
        QTest::newRow("longer than the box, selected") << QString("1+").repeated(60) + "END" << true << 0;
    }
    void looksLikeALineEdit() {
        QFETCH(QString, text);
        QFETCH(bool, focus);
        QFETCH(int, selectFrom);
        // A caret that does not blink, when focused (Qt's line edit then
        // draws one also without the focus).
        if (focus) QGuiApplication::styleHints()->setCursorFlashTime(0);
        QWidget window;
        auto* line = new QLineEdit(&window);
        auto* mine = new gui::ExpressionEdit(&window);
        // Font and size must be the same for both, since the pictures are compared pixel by pixel.
        for (QWidget* w : {static_cast<QWidget*>(line), static_cast<QWidget*>(mine)}) {
            QFont font = w->font();
            font.setPixelSize(11);
            w->setFont(font);
            w->resize(193, 21);
        }
        line->move(0, 0);
        mine->move(0, 30);
        auto* elsewhere = new QLineEdit(&window);  // holds the focus when neither has it
        elsewhere->move(0, 60);
        window.show();
        window.activateWindow();
        // Only a widget in the active window can have the focus, so the window has to be active
        // before the setFocus calls count.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        elsewhere->setFocus();
        line->setText(text);
        mine->setText(text);
        // setText leaves the caret at the end, which would scroll the long text to its end in
        // both; from 0 they start with the same view.
        line->setCursorPosition(0);
        mine->setCursorPosition(0);
        if (selectFrom >= 0) {
            line->setSelection(selectFrom, 3);
            mine->setSelection(selectFrom, 3);
        }
        // Takes the picture while the widget has the focus. The focus can be in one place only, so
        // the two are focused and grabbed in turn. QVERIFY contains a plain return and cannot
        // stand in a lambda that gives back an image, so the callers check the focus.
        const auto grab = [&](QWidget* w) {
            if (focus) {
                w->setFocus();
                (void)QTest::qWaitFor([w] { return w->hasFocus(); });  // checked below
            }
            return w->grab().toImage();
        };
        const QImage want = grab(line);
        // This has to come before the next grab, which takes the focus away from line.
        QVERIFY(!focus || line->hasFocus());
        const QImage got = grab(mine);
        QVERIFY(!focus || mine->hasFocus());
        // The images are saved before the check, since a failed QVERIFY2 returns at once.
        if (got != want) {
            want.save(QDir::temp().filePath("expression_edit_want.png"));
            got.save(QDir::temp().filePath("expression_edit_got.png"));
        }
        QVERIFY2(got == want, "drawn differently (images in the temporary folder)");
    }

    void pasteIsOneUndoStep() {
        box->setText("a+b");
        box->setCursorPosition(2);
        QGuiApplication::clipboard()->setText("x*y+");
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        // The z follows the paste directly at the caret, so the undo that comes next shows that
        // typing does not join the paste's step.
        QTest::keyClicks(box, "z");
        QCOMPARE(box->text(), QString("a+x*y+zb"));
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);  // the typing
        QCOMPARE(box->text(), QString("a+x*y+b"));
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);  // the whole paste
        QCOMPARE(box->text(), QString("a+b"));
        QCOMPARE(box->cursorPosition(), 2);
        QVERIFY(!box->isUndoAvailable());
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(box->text(), QString("a+x*y+b"));
        // The redo puts the caret behind the pasted text: 2 + 4 characters = 6.
        QCOMPARE(box->cursorPosition(), 6);
        // A text the program sets starts a new history.
        box->setText("q");
        QVERIFY(!box->isUndoAvailable() && !box->isRedoAvailable());
        // A paste of 10 MB is one step too, and undone at once.
        QString big = Long(10 * 1024 * 1024);
        QGuiApplication::clipboard()->setText(big);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        // The 1 is the "q", which stays in front: setText leaves the caret behind it and the paste
        // goes in there.
        QCOMPARE(box->text().size(), big.size() + 1);
        QVERIFY(CaretInside(box) || !box->isVisible());
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(box->text(), QString("q"));
    }

    void selectionCopyAndCut() {
        box->setText("alpha + beta");
        box->setCursorPosition(12);
        // From 12 back to 8, so the caret ends up at the left side of the selection.
        for (int i = 0; i < 4; ++i) QTest::keyClick(box, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(box->selectedText(), QString("beta"));
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("beta"));
        QCOMPARE(box->text(), QString("alpha + beta"));
        // Setting the caret drops the selection, and Shift+Home then selects from 8 back to 0.
        box->setCursorPosition(8);
        QTest::keyClick(box, Qt::Key_Home, Qt::ShiftModifier);
        QCOMPARE(box->selectedText(), QString("alpha + "));
        QTest::keyClick(box, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("alpha + "));
        QCOMPARE(box->text(), QString("beta"));
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(box->text(), QString("betaalpha + "));
        // The first undo takes back the paste and gives "beta"; the second brings back what was
        // cut.
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);  // the cut
        QCOMPARE(box->text(), QString("alpha + beta"));
    }

    void theMouseSelects() {
        Show(box);
        box->setText("alpha + beta");
        // Turns a position in the text into a point in the box: the x of the caret there, at half
        // height. It works only for positions in view, and needs the layout of the current text,
        // so it is called anew for each click.
        const auto at = [this](int position) {
            const QRect r = box->CharactersRect(position, position);
            return QPoint(r.left(), box->height() / 2);
        };
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, at(3));
        QCOMPARE(box->cursorPosition(), 3);
        QTest::mouseClick(box, Qt::LeftButton, Qt::ShiftModifier, at(7));
        // Shift keeps the end set by the click at 3 and moves the other to 7, which covers
        // characters 3 to 6.
        QCOMPARE(box->selectedText(), QString("ha +"));
        // A drag from one place to another.
        QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, at(8));
        // Built by hand so that it carries the held button: for a move the button that changed is
        // NoButton, while the buttons held are LeftButton. Without the latter it would be a plain
        // move and no selection. The press at 8 lies outside the selected 3 to 7, so it starts a
        // new selection.
        QMouseEvent move(QEvent::MouseMove, at(12), box->mapToGlobal(at(12)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(box, &move);
        QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, at(12));
        QCOMPARE(box->selectedText(), QString("beta"));
        // A click in the selection that does not drag puts the caret there.
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, at(10));
        // Position 10 is within the selected 8 to 12. The press there might still become a drag of
        // the text, so the selection can go only once the button is released without one.
        QVERIFY(!box->hasSelectedText());
        QCOMPARE(box->cursorPosition(), 10);
        // Double click: a word; a third click: everything.
        QTest::mouseDClick(box, Qt::LeftButton, Qt::NoModifier, at(2));
        QCOMPARE(box->selectedText(), QString("alpha"));
        QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, at(2));
        // Checked while the button is still down: the press itself, coming soon after the double
        // click at the same place, selects all.
        QCOMPARE(box->selectedText(), QString("alpha + beta"));
        QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, at(2));
        // A drag past the right edge of a long text scrolls on.
        box->setText(Long(100000));
        // setText leaves the view at the end, where position 1 has no place to click on; Home
        // brings the start back into view.
        QTest::keyClick(box, Qt::Key_Home);
        QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, at(1));
        // The pointer stays at the same point outside the box; each further event has to move the
        // selection and the view on.
        for (int i = 0; i < 20; ++i) {
            const QPoint past(box->width() + 20, box->height() / 2);
            QMouseEvent further(QEvent::MouseMove, past, box->mapToGlobal(past), Qt::NoButton, Qt::LeftButton,
                                Qt::NoModifier);
            QApplication::sendEvent(box, &further);
        }
        QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, QPoint(box->width() - 3, box->height() / 2));
        QVERIFY(box->FirstInView() > 0);
        // At about 15 characters to 100 pixels some 29 fit into the 193 pixels, so more than 40
        // selected ones can only come from scrolling.
        QVERIFY(box->selectedText().size() > 40);
        QVERIFY(CaretInside(box));
        // Past the left edge, as far as the pointer went: 100 pixels are
        // some 15 characters of "1+".
        QTest::keyClick(box, Qt::Key_End);
        // The start of the view before the drag. The press goes 5 characters to the right of it,
        // where there is surely something in view to press on.
        const qsizetype first = box->FirstInView();
        QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, at(static_cast<int>(first) + 5));
        const QPoint left(-100, box->height() / 2);
        QMouseEvent further(QEvent::MouseMove, left, box->mapToGlobal(left), Qt::NoButton, Qt::LeftButton,
                            Qt::NoModifier);
        QApplication::sendEvent(box, &further);
        QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, left);
        // Some 15 characters are expected; asking for more than 10 leaves room for fonts of other
        // widths, yet fails if the view moves by just a character or two.
        QVERIFY2(first - box->cursorPosition() > 10, QByteArray::number(first - box->cursorPosition()));
        // Going left, the caret is the first thing in view: the view scrolls only as far as it has
        // to.
        QCOMPARE(box->FirstInView(), box->cursorPosition());
        QVERIFY(CaretInside(box));
    }

    // A double click on each character selects what it selects in a line
    // edit: the word, the run of signs or the blanks there.
    void doubleClickSelectsAsInALineEdit() {
        const QString text = QString::fromUtf8("ab  cd+-ef,(g) hä 😀x  ");
        Show(box);
        box->setText(text);
        QLineEdit line;
        line.setFont(box->font());
        // Wide enough for the 23 units of the text, so the line edit does not scroll and each
        // position keeps its place.
        line.resize(400, 21);
        line.setText(text);
        line.show();
        QVERIFY(QTest::qWaitForWindowExposed(&line));
        const int interval = 20, usual = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        // With the interval at 20 ms, the wait of 30 ms after each double click is enough for the
        // next to count as a new one, and the loop stays short. The setting is global, so the
        // guard puts it back on a failed check too.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(interval);
        const auto restore =
            qScopeGuard([usual] { QGuiApplication::styleHints()->setMouseDoubleClickInterval(usual); });
        for (int p = 0; p < text.size(); ++p) {
            // The second half of a pair is no place for a caret, so there is nothing to aim at.
            if (text[p].isLowSurrogate()) continue;
            line.setCursorPosition(p);
            // QLineEdit has no call for the place of a character, so its caret is put there and
            // its rectangle asked for, as an input method does.
            const QRect caret = line.inputMethodQuery(Qt::ImCursorRectangle).toRect();
            const QPoint inLine(caret.center().x() + 1, line.height() / 2);
            const QPoint inBox(box->CharactersRect(p, p).left() + 1, box->height() / 2);
            // Both points are checked before the clicks: if one missed its character, the
            // selections would differ for a reason that has nothing to do with the double click.
            QCOMPARE(line.cursorPositionAt(inLine), p);
            QCOMPARE(box->cursorPositionAt(inBox), p);
            QTest::mouseDClick(&line, Qt::LeftButton, Qt::NoModifier, inLine);
            QTest::mouseDClick(box, Qt::LeftButton, Qt::NoModifier, inBox);
            QTest::qWait(interval + 10);  // no third click
            const QByteArray where = "at " + QByteArray::number(p);
            QVERIFY2(box->selectedText() == line.selectedText(),
                     where + ": " + box->selectedText().toUtf8() + " / " + line.selectedText().toUtf8());
            QVERIFY2(box->cursorPosition() == line.cursorPosition(), where);
        }
    }

    // A press in the selection and a move start a drag of a copy of it.
    void theSelectionDragsOut() {
        Show(box);
        box->setText("alpha + beta");
        box->setSelection(8, 4);
        const QRect beta = box->CharactersRect(8, 12);
        // Straight down by three times the distance from which a move counts as a drag, so the
        // move is one for certain, whatever the platform's setting.
        const QPoint from = beta.center(), to = from + QPoint(0, 3 * QApplication::startDragDistance());
        // Filled in from the timer below, which has to be set up before the move is sent:
        // sendEvent does not return while the drag runs, so nothing after it could end the drag.
        QString dragged;
        // The drag runs its own event loop; look at it from there, then drop it.
        QTimer::singleShot(100, box, [&] {
            // The running drag is found as a child of the box, and its text is read before the
            // release that ends it.
            if (auto* drag = box->findChild<QDrag*>()) dragged = drag->mimeData()->text();
            QMouseEvent release(QEvent::MouseButtonRelease, to, box->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QApplication::sendEvent(box, &release);
        });
        QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, to, box->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &move);
        // Where the platform ends the drag at once (offscreen), it is over by now.
        if (auto* drag = box->findChild<QDrag*>(); drag && dragged.isEmpty()) dragged = drag->mimeData()->text();
        QTRY_COMPARE(dragged, QString("beta"));
        QCOMPARE(box->text(), QString("alpha + beta"));  // a copy: nothing taken away
    }

    // A press held in the selection past the drag time starts the drag
    // without a move, as in a line edit; the selection stays.
    void aHeldPressDragsTheSelection() {
        // A drag ends in deleting its QDrag later; the platform may end it
        // at once (offscreen) or at the release (X11).
        struct Watch : QObject {
            // The text of the last QDrag seen on its way to deletion; it stays empty until then.
            QString dragged;
            // Installed on the application, it sees the events of every object. DeferredDelete
            // arrives while the QDrag is still whole, so its data can be read. Returning false
            // lets the event go on, so that the object is really deleted.
            bool eventFilter(QObject* object, QEvent* event) override {
                if (auto* drag = qobject_cast<QDrag*>(object); drag && event->type() == QEvent::DeferredDelete)
                    dragged = drag->mimeData() ? drag->mimeData()->text() : QString();
                return false;
            }
        } watch;
        qApp->installEventFilter(&watch);
        Show(box);
        box->setText("alpha + beta");
        box->setSelection(8, 4);
        const QPoint at = box->CharactersRect(8, 12).center();
        // The release comes 100 ms after the drag time, when the held press has had its chance to
        // become a drag. The box is the timer's context: should the test end early, deleting the
        // box in cleanup cancels the timer, which refers to locals of this function.
        QTimer::singleShot(QApplication::startDragTime() + 100, box, [&] {
            QMouseEvent release(QEvent::MouseButtonRelease, at, box->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QApplication::sendEvent(box, &release);
        });
        QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, at);
        // Waiting runs the event loop, in which the drag time passes and the release is delivered.
        // The limit has to lie beyond the release at startDragTime() + 100.
        QTRY_COMPARE_WITH_TIMEOUT(watch.dragged, QString("beta"), QApplication::startDragTime() + 1000);
        qApp->removeEventFilter(&watch);
        QCOMPARE(box->text(), QString("alpha + beta"));
        QCOMPARE(box->selectedText(), QString("beta"));
    }

    // Text that comes from outside (the clipboard, the X selection, a drop,
    // the menu's Paste) takes its line breaks as blanks, each one step.
    void pastedLineBreaksBecomeBlanks_data() {
        QTest::addColumn<QString>("way");
        for (const char* way : {"Ctrl+V", "Shift+Insert", "menu", "drop", "middle button"}) QTest::newRow(way) << way;
    }
    void pastedLineBreaksBecomeBlanks() {
        QFETCH(QString, way);
        Show(box);
        // Five kinds of line break between six letters. "\r\n" has to give one blank and not two,
        // so the result is "a b c d e f".
        const QString pasted =
            QString("a\r\nb\nc\rd") + QChar(QChar::LineSeparator) + "e" + QChar(QChar::ParagraphSeparator) + "f";
        box->setText("x*12345");
        box->setCursorPosition(4);
        if (way == "Ctrl+V") {
            QGuiApplication::clipboard()->setText(pasted);
            QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        } else if (way == "Shift+Insert") {
            QGuiApplication::clipboard()->setText(pasted);
            QTest::keyClick(box, Qt::Key_Insert, Qt::ShiftModifier);
        } else if (way == "menu") {
            QGuiApplication::clipboard()->setText(pasted);
            // The reason Keyboard stands for the menu key; the menu then comes up as a child of
            // the box and is looked up by its object name.
            QContextMenuEvent asked(QContextMenuEvent::Keyboard, QPoint(5, 5), box->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(box, &asked);
            auto* menu = box->findChild<QMenu*>("qt_edit_menu");
            QVERIFY(menu);
            QStringList names;
            for (QAction* action : menu->actions())
                if (!action->isSeparator()) names << action->objectName();
            QCOMPARE(names, (QStringList{"edit-undo", "edit-redo", "edit-cut", "edit-copy", "edit-paste", "edit-delete",
                                         "select-all"}));
            QAction* paste = menu->findChild<QAction*>("edit-paste");
            QVERIFY(paste && paste->isEnabled());
            // The lookup needs no check of its own, as the comparison of the names has just shown
            // that there is an action of this name.
            QVERIFY(!menu->findChild<QAction*>("edit-cut")->isEnabled());  // nothing selected
            paste->trigger();
            menu->close();
        } else if (way == "drop") {
            // The data belongs to the test and has to outlive both events, which only point to it.
            QMimeData dropped;
            dropped.setText(pasted);
            const QRect r = box->CharactersRect(4, 4);
            const QPoint at(r.left(), box->height() / 2);
            // A drop is offered first: the box says with the enter event whether it takes the
            // data, and only then does the drop follow.
            QDragEnterEvent enter(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(box, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent drop(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(box, &drop);
            QVERIFY(drop.isAccepted());
        } else {
            // QSKIP leaves the function, so for this row the checks below are not run where there
            // is no X selection.
            if (!QGuiApplication::clipboard()->supportsSelection()) QSKIP("no X selection here");
            QGuiApplication::clipboard()->setText(pasted, QClipboard::Selection);
            const QRect r = box->CharactersRect(4, 4);
            QTest::mouseClick(box, Qt::MiddleButton, Qt::NoModifier, QPoint(r.left(), box->height() / 2));
        }
        // The text goes in at 4, between "x*12" and "345", whichever way it came: at the caret for
        // the keys and the menu, at the pointer for the drop and the middle button.
        QCOMPARE(box->text(), QString("x*12a b c d e f345"));
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(box->text(), QString("x*12345"));
        // Typed and set texts stay as they are.
        box->setText("p\nq");
        // Only text from outside is changed; setText keeps the line break.
        QCOMPARE(box->text(), QString("p\nq"));
    }

    // Text dropped from elsewhere leaves the caret behind it, unselected, as
    // in a line edit: what is typed next goes on from there.
    void typingGoesOnBehindADrop() {
        Show(box);
        box->setText("x*12345");
        // The x is selected so that the test can tell a drop from typing: the drop must go in at
        // the pointer and leave the x in place.
        box->setSelection(0, 1);
        QMimeData dropped;
        dropped.setText("(a+b)");
        const QRect r = box->CharactersRect(4, 4);
        const QPoint at(r.left(), box->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &enter);
        QDropEvent drop(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(box->text(), QString("x*12(a+b)345"));
        QVERIFY(!box->hasSelectedText());
        // Behind the dropped text: 4 + 5 characters = 9.
        QCOMPARE(box->cursorPosition(), 9);
        Press(box, T("*2"));
        QCOMPARE(box->text(), QString("x*12(a+b)*2345"));
    }

    void selectingCopiesToTheXSelection() {
        if (!QGuiApplication::clipboard()->supportsSelection()) QSKIP("no X selection here");
        box->setText("alpha + beta");
        box->setCursorPosition(0);
        for (int i = 0; i < 5; ++i) QTest::keyClick(box, Qt::Key_Right, Qt::ShiftModifier);
        // Waited for and not compared at once, since the selection may reach the clipboard only
        // once the event loop has run.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), QString("alpha"));
    }

    void tabIntoTheBoxSelectsItsText() {
        QWidget window;
        // Created before the expression box, which makes it the one before it in the tab order.
        auto* before = new QLineEdit(&window);
        auto* mine = new gui::ExpressionEdit(&window);
        mine->move(0, 30);
        mine->setText("a+b");
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        QTRY_VERIFY(mine->hasFocus());
        QCOMPARE(mine->selectedText(), QString("a+b"));
    }

    void accessibilityReadsATextBox() {
        box->setAccessibleName("Expression");
        box->setText("alpha + beta");
        // The interface is kept by QAccessible and goes with the box, so the test does not delete
        // it.
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(box);
        QVERIFY(a11y);
        QCOMPARE(a11y->role(), QAccessible::EditableText);
        QCOMPARE(a11y->text(QAccessible::Name), QString("Expression"));
        QCOMPARE(a11y->text(QAccessible::Value), QString("alpha + beta"));
        QVERIFY(a11y->state().editable && a11y->state().focusable && a11y->state().selectableText);
        QAccessibleTextInterface* text = a11y->textInterface();
        QAccessibleEditableTextInterface* editable = a11y->editableTextInterface();
        QVERIFY(text && editable);
        QCOMPARE(text->characterCount(), 12);
        // The end offset is not included: 2 to 5 are the characters 2, 3 and 4.
        QCOMPARE(text->text(2, 5), QString("pha"));
        QCOMPARE(text->cursorPosition(), 12);
        text->setCursorPosition(3);
        QCOMPARE(box->cursorPosition(), 3);
        text->setSelection(0, 8, 12);
        QCOMPARE(box->selectedText(), QString("beta"));
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(QPair(start, end), QPair(8, 12));
        QCOMPARE(text->selectionCount(), 1);
        text->removeSelection(0);
        QCOMPARE(text->selectionCount(), 0);
        QCOMPARE(text->textAtOffset(9, QAccessible::WordBoundary, &start, &end), QString("beta"));
        QCOMPARE(QPair(start, end), QPair(8, 12));
        QCOMPARE(text->textAtOffset(3, QAccessible::LineBoundary, &start, &end), QString("alpha + beta"));
        // Rectangles, on screen, for characters in view only.
        Show(box);
        // Screen coordinates, which is why the box's own rectangle is mapped to the screen before
        // the comparison, and why offsetAtPoint gets a point made from this one.
        const QRect second = text->characterRect(1);
        QVERIFY(!second.isEmpty());
        QVERIFY(QRect(box->mapToGlobal(QPoint(0, 0)), box->size()).contains(second));
        QCOMPARE(text->offsetAtPoint(QPoint(second.left() + 1, second.center().y())), 1);
        box->setText(Long(100000));
        QVERIFY(text->characterRect(10).isEmpty());  // out of view, at the text's start
        // Long(100000) has 100003 characters, so this is the D of "END", in view because setText
        // leaves the caret at the end.
        QVERIFY(!text->characterRect(100002).isEmpty());
        // Edits, each one step.
        box->setText("alpha + beta");
        editable->insertText(5, "1");
        editable->deleteText(0, 1);
        // After the first two edits the text is "lpha1 + beta" with 12 characters, so the end of
        // 13 lies one behind it: the range is taken up to the end of the text.
        editable->replaceText(8, 13, "gamma");
        QCOMPARE(box->text(), QString("lpha1 + gamma"));
        // One undo takes back the whole replacement, removal and insertion together.
        box->undo();
        QCOMPARE(box->text(), QString("lpha1 + beta"));
        a11y->setText(QAccessible::Value, "x");
        QCOMPARE(box->text(), QString("x"));
    }

    // Text by word, character, sentence and line as Qt reads it from the
    // whole text, on texts longer than the stretch the box reads.
    void textByBoundaryAsQtReadsIt() {
        QString text;
        for (int i = 0; i < 40; ++i) text += QString("word%1 + (x*%2) - ").arg(i).arg(i * 7);
        // After 733 characters of short words comes a single one of 1500 letters, so a word's ends
        // can lie far from the offset asked about. The sentence behind it adds a surrogate pair,
        // letters outside ASCII and double blanks.
        text += QString(1500, 'q') + ". Next sentence here, " + QString::fromUtf8("\U0001F600 ä π") + "  end. ";
        box->setText(text);
        QAccessibleTextInterface* mine = QAccessible::queryAccessibleInterface(box)->textInterface();
        const gui::PlainText reference(text);  // Qt's own reading, over the whole text
        for (QAccessible::TextBoundaryType type : {QAccessible::CharBoundary, QAccessible::WordBoundary,
                                                   QAccessible::SentenceBoundary, QAccessible::LineBoundary}) {
            // Offsets 0, 1, 14, 27 and so on in steps of 13, which keeps the test short. At a
            // multiple of 97, such as 1067, the step is 1, so the series shifts and meets other
            // places within the words. The offset behind the last character is allowed too.
            for (int offset = 0; offset <= text.size(); offset += (offset % 97 == 0 ? 1 : 13)) {
                // Each call fills these, so a pair is compared only after the texts, in a
                // statement of its own; the next call overwrites them.
                int s1, e1, s2, e2;
                QCOMPARE(mine->textAtOffset(offset, type, &s1, &e1), reference.textAtOffset(offset, type, &s2, &e2));
                QCOMPARE(QPair(s1, e1), QPair(s2, e2));
                QCOMPARE(mine->textBeforeOffset(offset, type, &s1, &e1),
                         reference.textBeforeOffset(offset, type, &s2, &e2));
                QCOMPARE(QPair(s1, e1), QPair(s2, e2));
                QCOMPARE(mine->textAfterOffset(offset, type, &s1, &e1),
                         reference.textAfterOffset(offset, type, &s2, &e2));
                QCOMPARE(QPair(s1, e1), QPair(s2, e2));
            }
        }
    }
};

// The class with Q_OBJECT is declared in this .cpp and not in a header, so the code moc makes for
// it has to be included here, below the class.
QTEST_MAIN(ExpressionEditTest)
#include "expression_edit_test.moc"
