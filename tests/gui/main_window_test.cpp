// The real window under Qt Test: controls are found by name, typed into and
// clicked; message boxes really open and are closed as a user would, by a
// watcher that presses Enter on each one and records what it showed.
#include <QAccessible>
#include <QClipboard>
#include <QMimeData>
#include <QToolTip>
#include <QPaintEvent>
#include <QWheelEvent>
#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <functional>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include "expression_edit.h"
#include "main_window.h"
#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"
#include "mathtest_application.h"
#include "message_box.h"
#include "node_tree_view.h"

namespace {

// A copy of what one message box showed. The values are taken while the box is still open, so they
// can be compared after it has been closed and is gone.
struct ShownBox {
    QString title, text;
    QMessageBox::Icon icon;
};

// Closes every modal message box that opens, pressing Enter (or closeKey) on
// it. With an inspector set, it first waits until the box has been on screen
// for a while (it may be placed again once framed) and hands it over.
class BoxWatcher : public QObject {
public:
    // Polls every 5 ms instead of waiting for an event. A modal box runs its own event loop inside
    // the click that opened it, and the timer keeps firing in that loop, so the watcher can act
    // while the test itself is still held inside the click.
    BoxWatcher() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            // The cast gives null both when no modal window is open and when the open one is no
            // message box, so other modal windows are left alone.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                // Forgets the time of the previous box, so that the next one gets its own full
                // wait before it is inspected.
                seen_.invalidate();
                return;
            }
            // The clock starts at the first tick that finds the box visible. Until 400 ms have
            // passed, each tick returns without pressing a key, so the box stays open; without an
            // inspector it is closed on the first tick that sees it.
            if (inspect) {
                if (!seen_.isValid()) seen_.start();
                if (seen_.elapsed() < 400) return;
                inspect(box);
            }
            seen_.invalidate();
            // Recorded before the key is pressed, because the key closes the box and its title,
            // text and icon may no longer be readable afterwards.
            shown.push_back({box->windowTitle(), box->text(), box->icon()});
            QTest::keyClick(box, closeKey);
        });
        timer_.start();
    }
    QList<ShownBox> shown;
    // Called with the open box before it is recorded and closed. A test whose inspector captures
    // local variables by reference must not let it run after those variables are gone.
    std::function<void(QMessageBox*)> inspect;
    Qt::Key closeKey = Qt::Key_Enter;
    QStringList Texts() const {
        QStringList texts;
        for (const ShownBox& b : shown) texts << b.text;
        return texts;
    }
    // Returns the texts so far and forgets them, so a test can check one command's boxes without
    // counting those of earlier commands. An empty list means that no box opened.
    QStringList Take() {
        QStringList texts = Texts();
        shown.clear();
        return texts;
    }

private:
    QTimer timer_;
    QElapsedTimer seen_;
};

// A small window manager on the X server for the tests that need frames.
class WindowManager {
public:
    // False on any platform but X, where no process is started, and also when openbox does not
    // come up within 5 seconds. Callers then skip the test or run it without frames.
    bool Start() {
        if (QGuiApplication::platformName() != "xcb") return false;
        process_.start("openbox", {"--sm-disable"});
        return process_.waitForStarted(5000);
    }
    // Asks the process to end and kills it only if it is still there after 5 seconds. The last
    // wait collects a killed process; for one that has already ended it returns at once.
    ~WindowManager() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(2000);
    }

private:
    QProcess process_;
};

// Looks through all descendants of the form for an object with this type and name. A missing
// control ends the whole test program through qFatal, so callers use the result without a null
// check. The form keeps ownership.
template <typename T>
T* Find(QWidget* form, const char* name) {
    T* widget = form->findChild<T*>(name);
    if (!widget) qFatal("no control %s", name);
    return widget;
}

// For nested models only: a flat (deep) model would give every item at depth
// 0. The tests below use it on small trees, which stay nested.
QStringList TreeLines(QTreeView* view) {
    // Depth-first, one line per item, dots for depth; also checks every item is expanded.
    QStringList lines;
    QAbstractItemModel* model = view->model();
    std::vector<std::pair<QModelIndex, int>> stack;
    // Pushed from the last row to the first, since the stack hands back the newest entry first;
    // the rows then come out in their order in the model. The children below are pushed the same
    // way.
    for (int r = model->rowCount() - 1; r >= 0; --r) stack.emplace_back(model->index(r, 0), 0);
    while (!stack.empty()) {
        // A copy, not a reference: the next line removes the entry from the stack.
        auto [index, depth] = stack.back();
        stack.pop_back();
        lines << QString(depth, '.') + index.data().toString();
        // The mark is an extra line right after the item. The children are still listed below it,
        // because the walk follows the model and not what the view shows: a collapsed root of
        // a+b*c gives +, (collapsed), .a, .*, ..b, ..c. A leaf never gets the mark.
        if (model->rowCount(index) > 0 && !view->isExpanded(index)) lines << "(collapsed)";
        for (int r = model->rowCount(index) - 1; r >= 0; --r) stack.emplace_back(model->index(r, 0, index), depth + 1);
    }
    return lines;
}

}  // namespace

// Qt Test runs each private slot as a test, with init before and cleanup after it, and once for
// each row where a slot of the same name ending in _data exists. Each run therefore has a new
// window and a new watcher, and no tree, variable or recorded box carries over. Settings of the
// whole process do carry over, which is why some tests put them back.
class MainWindowTest : public QObject {
    Q_OBJECT

    TForm1* form = nullptr;
    // Lives from the end of init to cleanup, so a box that opens during a test is closed without
    // the test's help.
    BoxWatcher* boxes = nullptr;

    QLineEdit* Edit(const char* name) { return Find<QLineEdit>(form, name); }
    gui::ExpressionEdit* Box() { return Find<gui::ExpressionEdit>(form, "EDT_Expression"); }
    QPushButton* Button(const char* name) { return Find<QPushButton>(form, name); }
    // Replaces the control's text by real key presses. The expression box has a type of its own,
    // so it is tried first with findChild, where null is an expected answer; other names go on to
    // Edit, which insists on a line edit. Very long texts are set with setText in the tests
    // instead, as one key event per character would take too long.
    void Type(const char* edit, const QString& text) {
        if (auto* box = form->findChild<gui::ExpressionEdit*>(edit)) {
            box->clear();
            QTest::keyClicks(box, text);
            return;
        }
        QLineEdit* e = Edit(edit);
        e->clear();
        QTest::keyClicks(e, text);
    }
    // The tests read the recorded boxes straight after this call. They rely on the click returning
    // only when the box it opened has been closed by the watcher.
    void Click(const char* button) { QTest::mouseClick(Button(button), Qt::LeftButton); }
    QString Value() { return Find<QLabel>(form, "LBL_Value")->text(); }
    // One entry per line of the memo. Empty text is handled apart because split would turn it into
    // a list with one empty string, which looks like one empty token. A token that holds a line
    // break would come back as two entries.
    QStringList Tokens() {
        const QString text = Find<QPlainTextEdit>(form, "MEMO_Tokens")->toPlainText();
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    // Reads the items themselves, so it works whichever notebook page is in front.
    QStringList Vars() {
        QStringList lines;
        auto* list = Find<QListWidget>(form, "LB_Vars");
        for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
        return lines;
    }
    QStringList Tree() { return TreeLines(Find<QTreeView>(form, "TreeView")); }
    // Selects the row without a click or a change of focus, so it also works while the list's page
    // is hidden. The row must exist, as item() gives null otherwise.
    void SelectVar(int row) {
        auto* list = Find<QListWidget>(form, "LB_Vars");
        list->item(row)->setSelected(true);
    }

private slots:
    void init() {
        // The separator is shared by the whole process and one of the tests changes it, so it is
        // set again for each test. Numbers such as 6.5 would otherwise depend on the order of the
        // tests or on the machine's locale.
        mathcomp::SetDecimalSeparator('.');
        form = new TForm1;
        form->show();
        // Geometry, focus and painting are only meaningful once the window is really on the
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(form));
        boxes = new BoxWatcher;
    }
    // Runs after a failed test as well, since a failing check only returns from the test function.
    // The watcher goes first; it does not belong to the form.
    void cleanup() {
        delete boxes;
        delete form;
    }

    void startsAsLaidOut() {
        QCOMPARE(form->windowTitle(), QString("Evaluator Tester"));
        QCOMPARE(form->frameGeometry(), QRect(272, 182, 668, 338));  // no frame here
        QVERIFY(!Button("BTN_Evaluate")->isEnabled());
        QCOMPARE(Edit("EDT_VarData")->text(), QString("0"));
        QCOMPARE(Find<QTabWidget>(form, "Notebook")->currentIndex(), 0);
        QCOMPARE(Find<QTabWidget>(form, "Notebook")->tabText(1), QString("Variables"));
        QCOMPARE(Button("BTN_MakeTree")->geometry(), QRect(24, 56, 105, 25));
        QCOMPARE(Find<QTreeView>(form, "TreeView")->geometry(), QRect(336, 0, 321, 305));
        QCOMPARE(Find<QListWidget>(form, "LB_Vars")->geometry(), QRect(8, 8, 225, 177));
        QCOMPARE(Box()->accessibleName(), QString("Expression"));
        // No limit on the length (Qt's line edit stops at 32767 by default).
        Box()->setText(QString(100000, 'a'));
        QCOMPARE(Box()->text().size(), 100000);
        Box()->clear();
        // Resizing moves nothing.
        form->resize(900, 600);
        QCOMPARE(Button("BTN_MakeTree")->geometry(), QRect(24, 56, 105, 25));
        QVERIFY(Tree().isEmpty());
    }

    // Checks that the 668 by 338 of the layout is the size with the frame: once a window manager
    // adds one, the outer size must come back to that value while the controls keep their places.
    void outerSizeTakesTheFrameIn() {
        WindowManager manager;
        if (!manager.Start()) QSKIP("needs X and a window manager");
        // The window from init was shown before the window manager ran, so it is replaced. The new
        // one is stored in the same member, and cleanup deletes it.
        delete form;  // a window that starts with a window manager running
        form = new TForm1;
        form->show();
        // The frame arrives some time after the window is shown. The two rectangles differ as soon
        // as it is known, and only then does the check of the outer size say anything about
        // frames.
        QTRY_VERIFY_WITH_TIMEOUT(form->frameGeometry() != form->geometry(), 10000);
        QTRY_COMPARE(form->frameGeometry().size(), QSize(668, 338));
        QCOMPARE(Find<QTreeView>(form, "TreeView")->geometry(), QRect(336, 0, 321, 305));
    }

    // Making a tree from no text at all succeeds: no tokens, no items, and Evaluate then gives an
    // empty value without a message. Text of blanks only behaves differently, see blankExpression.
    void emptyTextEnablesEvaluate() {
        Click("BTN_MakeTree");
        QVERIFY(Button("BTN_Evaluate")->isEnabled());
        QVERIFY(Tokens().isEmpty());
        QVERIFY(Tree().isEmpty());
        Click("BTN_Evaluate");
        QCOMPARE(Value(), QString());
        QVERIFY(boxes->shown.isEmpty());
    }

    void makeEvaluateSet() {
        Type("EDT_Expression", "x * 2");
        Click("BTN_MakeTree");
        QCOMPARE(Tokens(), (QStringList{"x", "*", "2"}));
        QCOMPARE(Tree(), (QStringList{"*", ".x", ".2"}));
        Click("BTN_Evaluate");
        // x has no value yet. Evaluation takes it as 0 and puts it in the variables list, so the
        // result is 0 * 2 = 0 and the list shows x: 0.
        QCOMPARE(Value(), QString("0"));
        // Read by assistive technology as the value it shows.
        QCOMPARE(QAccessible::queryAccessibleInterface(Find<QLabel>(form, "LBL_Value"))->text(QAccessible::Name),
                 QString("0"));
        QCOMPARE(Vars(), QStringList{"x: 0"});
        Type("EDT_VarName", "x");
        Type("EDT_VarData", "3");
        Click("BTN_Set");
        QCOMPARE(Vars(), QStringList{"x: 3"});
        // No new tree is made here. The same tree is evaluated again with the changed variable, 3
        // * 2 = 6, which shows that values are looked up at evaluation and not fixed when the tree
        // is built.
        Click("BTN_Evaluate");
        QCOMPARE(Value(), QString("6"));
    }

    // The first expression is accepted and the second refused for its open parenthesis. Tokens and
    // tree must still be those of a + b, and Evaluate must still work on them: both variables are
    // 0, so the value is 0.
    void refusedTextKeepsTheOldTreeAndARealBoxOpens() {
        Type("EDT_Expression", "a + b");
        Click("BTN_MakeTree");
        Type("EDT_Expression", "( a + b");
        Click("BTN_MakeTree");
        QCOMPARE(boxes->shown.size(), 1);
        QCOMPARE(boxes->shown[0].text, QString("Error in syntax: parentheses unbalanced at 1"));
        QCOMPARE(boxes->shown[0].icon, QMessageBox::NoIcon);
        QCOMPARE(boxes->shown[0].title, QGuiApplication::applicationDisplayName());
        QCOMPARE(Tokens(), (QStringList{"a", "+", "b"}));
        QCOMPARE(Tree(), (QStringList{"+", ".a", ".b"}));
        Click("BTN_Evaluate");
        QCOMPARE(Value(), QString("0"));
    }

    void sameTextExpandsCollapsedItemsAgain() {
        Type("EDT_Expression", "a+b*c");
        Click("BTN_MakeTree");
        auto* view = Find<QTreeView>(form, "TreeView");
        // Collapsed through the view and not by a user's key, to have a known starting state.
        // Making the tree again from unchanged text must still leave every item expanded.
        view->collapse(view->model()->index(0, 0));
        QCOMPARE(Tree(), (QStringList{"+", "(collapsed)", ".a", ".*", "..b", "..c"}));
        Click("BTN_MakeTree");
        QCOMPARE(Tree(), (QStringList{"+", ".a", ".*", "..b", "..c"}));
    }

    void userCollapsesAndExpandsItems() {
        Type("EDT_Expression", "a+b*c");
        Click("BTN_MakeTree");
        QTest::qWait(20);  // shown before a key is pressed
        auto* view = Find<QTreeView>(form, "TreeView");
        const QStringList expanded{"+", ".a", ".*", "..b", "..c"};
        // Plain indexes stay good only while the model is not rebuilt. Both are used up to the
        // last Make Tree in this test and not after it.
        const QModelIndex root = view->model()->index(0, 0);
        const QModelIndex star = view->model()->index(1, 0, root);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Home);
        QTest::keyClick(view, Qt::Key_Left);  // collapses the root
        QCOMPARE(Tree(), (QStringList{"+", "(collapsed)", ".a", ".*", "..b", "..c"}));
        // With the root collapsed it is the only visible item, so End lands on it and not on c.
        QTest::keyClick(view, Qt::Key_End);  // the last item in view
        QCOMPARE(view->currentIndex(), root);
        QTest::keyClick(view, Qt::Key_Right);  // expands it
        QCOMPARE(Tree(), expanded);
        QTest::keyClick(view, Qt::Key_Right);  // then goes to the first child
        QCOMPARE(view->currentIndex().data().toString(), QString("a"));
        QTest::keyClick(view, Qt::Key_Left);  // a leaf: to the parent
        QCOMPARE(view->currentIndex(), root);
        // A click on the connector's column selects the item and collapses nothing.
        const QRect starRow = view->visualRect(star);
        auto* tree = Find<NodeTreeView>(form, "TreeView");
        // TextLeft is in the coordinates of the tree's content; taking off the scroll offset gives
        // the position in the viewport. Ten pixels to the left of the text is where the connector
        // is drawn.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          QPoint(tree->TextLeft(star) - tree->Offset() - 10, starRow.center().y()));
        QCOMPARE(view->currentIndex(), star);
        QCOMPARE(Tree(), expanded);
        const QPoint at = starRow.center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);  // a double click: click, then the second
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(Tree(), (QStringList{"+", ".a", ".*", "(collapsed)", "..b", "..c"}));
        QTest::keyClick(view, Qt::Key_Plus);  // expands it, and does not look for an item "+"
        QCOMPARE(Tree(), expanded);
        QCOMPARE(view->currentIndex(), star);
        // Minus collapses the * item, so its children are out of view and End stops at * itself.
        // It stays collapsed for the steps that follow.
        QTest::keyClick(view, Qt::Key_Minus);
        QTest::keyClick(view, Qt::Key_End);
        QCOMPARE(view->currentIndex(), star);
        QTest::keyClick(view, Qt::Key_Home);
        QTest::keyClick(view, Qt::Key_Left);
        // At this point both the root and the * below it are collapsed. Opening only the root
        // would still leave a (collapsed) mark in the list, so the check needs the key to work
        // through all levels.
        QTest::keyClick(view, Qt::Key_Asterisk);  // the root and every item below it
        QCOMPARE(Tree(), expanded);
        QTest::keyClick(view, Qt::Key_Left);
        Click("BTN_MakeTree");  // the same text: every item expanded again
        QCOMPARE(Tree(), expanded);
    }

    void longWordsWrapAnywhere() {
        // Qt's word wrapping lays an unbroken word out in quadratic time.
        auto* memo = Find<QPlainTextEdit>(form, "MEMO_Tokens");
        const QString word(200000, 'q');
        // Set directly, since 200000 key presses would take far too long.
        form->EDT_Expression->setText(word);
        Click("BTN_MakeTree");
        QCOMPARE(Tokens(), QStringList{word});
        QCOMPARE(memo->wordWrapMode(), QTextOption::WrapAnywhere);
        // A short text after the long one: the wrap mode must be chosen anew for each text and
        // must not stay at WrapAnywhere.
        Type("EDT_Expression", "a b");
        Click("BTN_MakeTree");
        QCOMPARE(Tokens(), (QStringList{"a", "b"}));
        QCOMPARE(memo->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    }

    void blankExpression() {
        Type("EDT_Expression", "   ");
        Click("BTN_MakeTree");
        QVERIFY(Tokens().isEmpty());
        // One item with an empty text, not an empty tree: blanks give no tokens but still a root
        // node. That node has no children, so evaluating it brings the message, and the value is
        // flagged as not valid.
        QCOMPARE(Tree(), QStringList{""});
        Click("BTN_Evaluate");
        QCOMPARE(boxes->Take(), QStringList{"Error in evaluation tree: ttUnknown node with no children."});
        QCOMPARE(Value(), QString("0 [Not valid]"));
    }

    void setDeleteClear() {
        // With an empty name nothing happens, although abc is no number either: no box opens. The
        // number is complained about only once a name is given.
        Type("EDT_VarName", "");
        Type("EDT_VarData", "abc");
        Click("BTN_Set");
        QVERIFY(boxes->shown.isEmpty());
        Type("EDT_VarName", "y");
        Click("BTN_Set");
        // A refused value must also leave the list alone, so no line for y appears.
        QCOMPARE(boxes->Take(), QStringList{"abc is not a valid numeric value."});
        QVERIFY(Vars().isEmpty());
        for (const char* name : {"a", "b", "c"}) {
            Type("EDT_VarName", name);
            // The letter's distance from a, plus one: a gets 1, b gets 2 and c gets 3.
            Type("EDT_VarData", QString::number(name[0] - 'a' + 1));
            Click("BTN_Set");
        }
        QCOMPARE(Vars(), (QStringList{"a: 1", "b: 2", "c: 3"}));
        SelectVar(1);
        Click("BTN_Delete");
        QCOMPARE(Vars(), (QStringList{"a: 1", "c: 3"}));
        // After a deletion nothing is selected, so a second Delete must not take the line that
        // moved up into the freed row.
        QVERIFY(Find<QListWidget>(form, "LB_Vars")->selectedItems().isEmpty());
        Click("BTN_Delete");
        QCOMPARE(Vars(), (QStringList{"a: 1", "c: 3"}));
        // Clear must drop the variables themselves and not only their lines. When a * b is
        // evaluated next, both come back as 0 and not as the 1 and 2 set before.
        Click("BTN_Clear");
        QVERIFY(Vars().isEmpty());
        Type("EDT_Expression", "a * b");
        Click("BTN_MakeTree");
        Click("BTN_Evaluate");
        QCOMPARE(Vars(), (QStringList{"a: 0", "b: 0"}));
    }

    void faultShowsTheLastChanceBoxAndTheWindowGoesOn() {
        Type("EDT_Expression", "2 + 3");
        Click("BTN_MakeTree");
        // Leaves 5 as the shown value, so that the later check can tell an untouched label from
        // one that was cleared or rewritten by the failing command.
        Click("BTN_Evaluate");
        Type("EDT_Expression", "n / 0");
        Click("BTN_MakeTree");
        // n has no value and counts as 0, so this is 0 / 0, an invalid operation. Further down n
        // is 1, and 1 / 0 is reported as a division by zero instead.
        Click("BTN_Evaluate");
        QCOMPARE(boxes->shown.size(), 1);
        QCOMPARE(boxes->shown[0].text, QString("Invalid floating point operation."));
        QCOMPARE(boxes->shown[0].icon, QMessageBox::Critical);
        boxes->shown.clear();
        QCOMPARE(Value(), QString("5"));
        QVERIFY2(Vars().isEmpty(), "not refilled after the fault");
        Type("EDT_VarName", "big");
        // 1E400 is beyond the range of a double, whose largest value is about 1.8E308. It is
        // reported as an overflow and not as text that is no number, and the variable is not kept:
        // the list later shows n alone.
        Type("EDT_VarData", "1E400");
        Click("BTN_Set");
        QCOMPARE(boxes->Take(), QStringList{"Floating point overflow."});
        Type("EDT_VarName", "n");
        Type("EDT_VarData", "1");
        Click("BTN_Set");
        QCOMPARE(Vars(), QStringList{"n: 1"});
        Click("BTN_Evaluate");
        QCOMPARE(boxes->Take(), QStringList{"Floating point division by zero."});
    }

    void textsAreNeverMarkup() {
        Type("EDT_Expression", "a <b>c</b>");
        Click("BTN_MakeTree");
        Type("EDT_VarName", "<i>x</i>");
        Type("EDT_VarData", "<b>1</b>");
        Click("BTN_Set");
        QCOMPARE(boxes->Take(), QStringList{"<b>1</b> is not a valid numeric value."});
        // The angle brackets reach the items as typed. The slash of the closing tag is taken as an
        // operator, which is why <b>c< and b> stand below it as two operands.
        QCOMPARE(Tree(), (QStringList{"", "./", "..<b>c<", "..b>"}));
        // A label's default format guesses from the text whether it is markup, so a fixed plain
        // format is needed for it to show such text literally.
        QCOMPARE(Find<QLabel>(form, "LBL_Value")->textFormat(), Qt::PlainText);
    }

    void localeChangeReadsTheSeparatorAgain() {
        // LC_ALL takes precedence over the other locale variables, so the outcome does not depend
        // on the machine. The separator is first set to a comma, which the C locale does not use;
        // finding a point afterwards proves that it was read again.
        qputenv("LC_ALL", "C");
        mathcomp::SetDecimalSeparator(',');
        QEvent change(QEvent::LocaleChange);
        QApplication::sendEvent(form, &change);
        QCOMPARE(mathcomp::DecimalSeparator(), '.');
        qunsetenv("LC_ALL");
    }

    void treeModelIsConsistent() {
        Type("EDT_Expression", "(a+b)*c - d^e^f + g h");
        Click("BTN_MakeTree");
        // The tester checks the model when it is made and then again on the model's signals. It is
        // created before the second Make Tree so that the replacement of a larger tree by a small
        // one is watched too.
        QAbstractItemModelTester tester(Find<QTreeView>(form, "TreeView")->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        Type("EDT_Expression", "x");
        Click("BTN_MakeTree");
        QCOMPARE(Tree(), (QStringList{"", ".x"}));
    }

    void deepTreesDoNotCrashTheWindow() {
        // Up to the nesting limit the items nest under their parents, all expanded.
        auto* view = Find<QTreeView>(form, "TreeView");
        QString chain = "a";
        // Joins 1500 operands with 1499 operators. Because ^ groups to the right, each operator is
        // the second child of the one before it, which gives the deepest nesting for the length.
        for (int i = 1; i < 1500; ++i) chain += "^a";
        form->EDT_Expression->setText(chain);
        Click("BTN_MakeTree");
        QModelIndex index = view->model()->index(0, 0);
        int levels = 1;
        // Follows the second child as long as the item is an operator with two children. There are
        // 1499 such steps, and counting the root as the first level gives 1500.
        while (view->model()->rowCount(index) == 2) {
            QVERIFY(view->isExpanded(index));
            index = view->model()->index(1, 0, index);
            ++levels;
        }
        QCOMPARE(levels, 1500);

        // Deeper trees come as one list of rows in the same order.
        const int depth = 100000;
        chain = "a";
        for (int i = 1; i < depth; ++i) chain += "^a";
        form->EDT_Expression->setText(chain);
        Click("BTN_MakeTree");
        // 100000 operands and 99999 operators make 199999 rows, all at the top level. The first is
        // the outermost operator and the last is the final operand, as in a depth-first walk of
        // the nested tree.
        QCOMPARE(view->model()->rowCount(), 2 * depth - 1);
        QCOMPARE(view->model()->index(0, 0).data().toString(), QString("^"));
        QCOMPARE(view->model()->index(2 * depth - 2, 0).data().toString(), QString("a"));
        view->scrollToBottom();
        QTest::qWait(20);
        form->EDT_Expression->setText(QString(depth, '(') + "x+1" + QString(depth, ')'));
        Click("BTN_MakeTree");
        // Each parenthesis is a token of its own, so there are 2 * depth of them plus x, + and 1.
        // In the tree a pair of parentheses is one grouping item, hence only depth + 3 rows.
        QCOMPARE(Tokens().size(), 2 * depth + 3);
        QCOMPARE(view->model()->rowCount(), depth + 3);
    }
    // Each row is a text for the variable's value, which the message repeats, and the key that
    // closes the box. Enter, Return and Escape must all work. The lengths lie on both sides of the
    // limits checked at the end of the test: more than 100 characters wraps, and a word of more
    // than 1000 wraps anywhere.
    void messageBoxesFitTheScreenCentred_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("closeKey");
        QString words, pages;
        while (words.size() < 400) words += "word ";
        words.truncate(400);
        while (pages.size() < 100 * 1024) pages += "lines of a long text ";
        QTest::newRow("short, Escape") << QString("abc") << int(Qt::Key_Escape);
        QTest::newRow("400 characters") << words << int(Qt::Key_Enter);
        QTest::newRow("100 KB") << pages << int(Qt::Key_Return);
        QTest::newRow("no blank") << "+" + QString(600, 'q') << int(Qt::Key_Enter);
        QTest::newRow("a long word") << "+" + QString(200000, 'q') << int(Qt::Key_Enter);
        QString mixed = QString("word ").repeated(60);
        // One word of 1001 characters, just over the limit of 1000, between ordinary words: a
        // single such word decides the wrap mode of the whole text.
        mixed += QString(1001, 'q') + " " + mixed;
        QTest::newRow("a long word among short ones") << mixed << int(Qt::Key_Enter);
        // 1200 characters without a blank. The hyphens would allow line breaks, but the run still
        // counts as one word over the limit.
        QTest::newRow("a long run with break points") << QString("qqqq-").repeated(240) << int(Qt::Key_Enter);
    }
    void messageBoxesFitTheScreenCentred() {
        QFETCH(QString, value);
        QFETCH(int, closeKey);
        WindowManager manager;  // under X, boxes get a frame and a caption
        // The form getting its frame shows that the window manager has started to manage windows.
        // Without one the test still runs, only with frameless boxes.
        if (manager.Start()) QTRY_VERIFY_WITH_TIMEOUT(form->frameGeometry() != form->geometry(), 10000);
        // Filled by the inspector while the box is open and checked after it has closed, because a
        // failing check inside the lambda would only leave the lambda and not the test. The
        // starting values are ones that fail, so an inspector that never ran cannot pass; linesFit
        // starts as true because it is narrowed line by line.
        struct {
            bool seen = false;
            QRect frame, area;
            bool okShown = false;
            int buttons = 0;
            QString text;
            bool viewInside = false, startShown = false, endShown = false, linesFit = true;
            int lines = 0;
            QTextOption::WrapMode wrap = QTextOption::NoWrap;
            bool scrolls = false;
        } got;
        boxes->closeKey = Qt::Key(closeKey);
        boxes->inspect = [&got](QMessageBox* box) {
            got.seen = true;
            got.frame = box->frameGeometry();
            got.area = box->screen()->availableGeometry();
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            // The button must lie wholly on the free part of the screen and also wholly inside the
            // box. Being visible to Qt is not enough, as a button beyond the edge of a window that
            // is too small also counts as visible.
            got.okShown = ok && ok->isVisible() &&
                          got.area.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())) &&
                          box->rect().contains(QRect(ok->mapTo(box, QPoint(0, 0)), ok->size()));
            for (QAbstractButton* b : box->findChildren<QAbstractButton*>()) got.buttons += b->isVisible() ? 1 : 0;
            auto* view = box->findChild<QPlainTextEdit*>("MessageText");
            if (!view) return;
            got.viewInside = box->rect().contains(QRect(view->mapTo(box, QPoint(0, 0)), view->size()));
            got.text = view->toPlainText();
            got.wrap = view->wordWrapMode();
            got.scrolls = view->verticalScrollBar()->isVisible();
            // Every line is within the view's width; the first and the last
            // characters can be scrolled into view.
            for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
                const QTextLayout* layout = block.layout();
                // Looks at the lines after wrapping, not at the paragraphs. A line wider than the
                // viewport would have text that cannot be read without scrolling sideways.
                for (int i = 0; i < layout->lineCount(); ++i)
                    got.linesFit = got.linesFit && layout->lineAt(i).naturalTextWidth() <= view->viewport()->width();
                got.lines += layout->lineCount();
            }
            // A separate cursor, not the view's own, so that moving it to the end does not scroll
            // the view. Only the scroll bar moves the text, and the cursor's rectangle tells
            // whether that brought the place into view.
            QTextCursor cursor(view->document());
            view->verticalScrollBar()->setValue(0);
            got.startShown = view->viewport()->rect().contains(view->cursorRect(cursor));
            cursor.movePosition(QTextCursor::End);
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
            got.endShown = view->viewport()->rect().contains(view->cursorRect(cursor));
        };
        Type("EDT_VarName", "y");
        form->EDT_VarData->setText(value);
        Click("BTN_Set");
        // The inspector refers to got, which ends with this function, while the watcher lives on
        // until cleanup.
        boxes->inspect = nullptr;
        const QString message = value + " is not a valid numeric value.";
        QCOMPARE(boxes->Texts(), QStringList{message});  // one key closed it
        QCOMPARE(boxes->shown[0].icon, QMessageBox::NoIcon);
        QVERIFY(got.seen);
        QVERIFY2(got.area.contains(got.frame), qPrintable(QString("box %1,%2 %3x%4")
                                                              .arg(got.frame.x())
                                                              .arg(got.frame.y())
                                                              .arg(got.frame.width())
                                                              .arg(got.frame.height())));
        // The centre of a rectangle is rounded to whole pixels, so one pixel of difference is
        // allowed. In an area from 0 to 799 the centre is 399; a box from 250 to 549 has the same,
        // one from 250 to 550 has 400.
        const QPoint off = got.frame.center() - got.area.center();
        QVERIFY2(std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1,
                 qPrintable(QString("centre off by %1, %2").arg(off.x()).arg(off.y())));
        QVERIFY(got.okShown);
        QCOMPARE(got.buttons, 1);
        QCOMPARE(got.text, message);
        QVERIFY(got.viewInside);
        QVERIFY(got.linesFit);
        QVERIFY(got.startShown);
        QVERIFY(got.endShown);
        if (value.size() > 100) QVERIFY2(got.lines > 1, "a long text is wrapped");
        // A text that fits the screen shows no scroll bar (which would also hide its last line).
        if (value.size() < 10000) QVERIFY(!got.scrolls);
        // Only a word too long for Qt's word wrapping wraps anywhere.
        bool longWord = false;
        // Words are parted at blanks only. The 600 letters after the plus sign stay under the
        // limit and wrap at word boundaries where possible; the run of 1001 goes over it.
        for (const QString& word : value.split(' ')) longWord = longWord || word.size() > 1000;
        QCOMPARE(got.wrap, longWord ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    }

    // One tree for each form of the model: the first keeps its nesting, the second is so deep that
    // its rows come as a flat list. The same keys and mouse steps must reach the last item in
    // both.
    void deepestItemCanBeReached_data() {
        QTest::addColumn<QString>("text");
        QString chain = "a";
        for (int i = 1; i < 1500; ++i) chain += "^a";
        const int depth = 1000000;
        QTest::newRow("1500 levels, nested") << chain;
        QTest::newRow("a million levels") << QString(depth, '(') + "x+1" + QString(depth, ')');
    }
    void deepestItemCanBeReached() {
        QFETCH(QString, text);
        auto* view = Find<NodeTreeView>(form, "TreeView");
        form->EDT_Expression->setText(text);
        Click("BTN_MakeTree");
        QTest::qWait(20);  // shown before a key is pressed
        // Still used after the second Make Tree at the end, so the test needs the view to keep
        // this model object when the tree is rebuilt.
        QAbstractItemModel* model = view->model();
        QModelIndex deepest = model->index(0, 0);  // the last item, depth first
        while (model->rowCount(deepest) > 0) deepest = model->index(model->rowCount(deepest) - 1, 0, deepest);
        // In a flat list the first row has no children and the loop above does not move, so the
        // last item is simply the last row.
        if (deepest == model->index(0, 0)) deepest = model->index(model->rowCount() - 1, 0);
        // Shown: in view, and drawn (more than one colour where the text is).
        auto shown = [&](const QModelIndex& index) {
            const QImage image = view->viewport()->grab().toImage();
            const QRect inView = image.rect();
            const QRect row = view->visualRect(index);
            // Positions from TextLeft are those of the content; without the scroll offset they
            // would be wrong as soon as the view is scrolled sideways.
            const int left = view->TextLeft(index) - view->Offset();
            const int width = view->fontMetrics().horizontalAdvance(index.data().toString());
            // The whole row must be inside the image, and the text with both its ends. The row's
            // rectangle alone would not tell whether the text has been scrolled out to a side.
            if (!inView.contains(row) || left < 0 || left + width > inView.width()) return false;
            // The text and the connector before it (a grouping item has no text).
            const QRgb first = image.pixel(left, row.top() + row.height() / 2);
            // Starts up to 19 pixels before the text but not left of the image. For a grouping
            // item the text's width is 0, so the pixels before it are the only ones that can show
            // a difference.
            for (int x = std::max(0, left - 19); x < left + width; ++x)
                for (int y = row.top(); y <= row.bottom(); ++y)
                    if (image.pixel(x, y) != first) return true;
            return false;
        };
        view->setFocus();
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(view->currentIndex(), deepest);
        // Makes sure that the tree really is wider than the view; otherwise the checks below would
        // pass without any sideways scrolling.
        QVERIFY(view->horizontalScrollBar()->maximum() > 0);
        QVERIFY(shown(deepest));
        QTest::keyClick(view, Qt::Key_Left);
        // In the nested tree the key goes to the parent. Flat rows have no parent, so there the
        // current item is compared with itself, and what counts is the next check, that it can be
        // seen.
        QCOMPARE(view->currentIndex(), deepest.parent().isValid() ? deepest.parent() : view->currentIndex());
        QVERIFY(shown(view->currentIndex()));
        QTest::keyClick(view, Qt::Key_PageUp);
        QVERIFY(shown(view->currentIndex()));
        QTest::keyClick(view, Qt::Key_Home);
        QCOMPARE(view->currentIndex(), model->index(0, 0));
        QCOMPARE(view->Offset(), 0);
        // With the mouse: both scroll bars to their ends, then a click on the item.
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QVERIFY(shown(deepest));
        // Two pixels into the text, in viewport coordinates after both bars have been moved. The
        // index is still good, because the tree has not been made again yet.
        const QPoint at(view->TextLeft(deepest) - view->Offset() + 2, view->visualRect(deepest).center().y());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(view->currentIndex(), deepest);
        // "Make Tree" again (the same text): the rebuilt tree starts at its root, top left.
        Click("BTN_MakeTree");
        QCOMPARE(view->Offset(), 0);
        // Asks the model for its first index again, since the ones taken before the rebuild must
        // no longer be used.
        QCOMPARE(view->visualRect(model->index(0, 0)).top(), 0);
    }

    void controlsSitAtTheirPlacesInTheWindow() {
        // Window coordinates; a page's origin is 4, 24 inside the notebook at 0, 88.
        const int px = 4, py = 88 + 24;
        // The places are written relative to the page where there is one and moved to the window
        // by px and py. BTN_Set, at 240, 96 on its page, is expected at 4 + 240, 112 + 96, which
        // is 244, 208.
        const struct {
            const char* name;
            int page;  // -1: on the window
            QRect place;
        } controls[] = {
            {"LBL_Value", -1, {136, 40, 193, 13}},
            {"Label3", -1, {136, 16, 193, 13}},
            {"EDT_Expression", -1, {136, 56, 193, 21}},
            {"TreeView", -1, {336, 0, 321, 305}},
            {"BTN_Evaluate", -1, {24, 32, 105, 25}},
            {"BTN_MakeTree", -1, {24, 56, 105, 25}},
            {"Notebook", -1, {0, 88, 329, 217}},
            {"MEMO_Tokens", 0, {px + 8, py + 4, 305, 181}},
            {"LB_Vars", 1, {px + 8, py + 8, 225, 177}},
            {"Label1", 1, {px + 240, py + 8, 0, 0}},  // sized to its text
            {"Label2", 1, {px + 240, py + 48, 0, 0}},
            {"EDT_VarName", 1, {px + 240, py + 24, 73, 21}},
            {"EDT_VarData", 1, {px + 240, py + 64, 73, 21}},
            {"BTN_Set", 1, {px + 240, py + 96, 75, 25}},
            {"BTN_Delete", 1, {px + 240, py + 128, 75, 25}},
            {"BTN_Clear", 1, {px + 240, py + 160, 75, 25}},
        };
        auto* notebook = Find<QTabWidget>(form, "Notebook");
        // Goes back to the first page as well, so controls that shift when their page is hidden
        // and shown again are found too.
        for (int page : {0, 1, 0}) {
            notebook->setCurrentIndex(page);
            QApplication::processEvents();
            for (const auto& c : controls) {
                // Controls on the page behind are left out: the page may not have been laid out
                // yet.
                if (c.page >= 0 && c.page != page) continue;
                QWidget* w = Find<QWidget>(form, c.name);
                // An expected size of 0, 0 stands for a label whose size depends on the font. Its
                // measured size is replaced by 0, 0 too, so that only the position counts.
                QRect at(w->mapTo(form, QPoint(0, 0)), c.place.isEmpty() ? QSize(0, 0) : w->size());
                QVERIFY2(at == c.place, qPrintable(QString("%1 at %2,%3").arg(c.name).arg(at.x()).arg(at.y())));
            }
        }
    }

    void widestTextsFitTheirControls() {
        auto* label = Find<QLabel>(form, "LBL_Value");
        auto* list = Find<QListWidget>(form, "LB_Vars");
        // The widest value: a sign, 15 digits, an exponent of three, and the flag.
        QChar wide = '0';
        // Digits need not be equally wide in every font, so the widest is looked up in the label's
        // own font and used for the whole number.
        for (QChar digit = '0'; digit <= '9'; digit = QChar(digit.unicode() + 1))
            if (label->fontMetrics().horizontalAdvance(digit) > label->fontMetrics().horizontalAdvance(wide))
                wide = digit;
        // With 6 as the widest digit this is -6.66666666666666E-666. No real value looks like
        // that, but none of this form can be wider.
        const QString number = "-" + QString(wide) + "." + QString(14, wide) + "E-" + QString(3, wide);
        const QString valueText = number + " [Not valid]";
        QVERIFY2(label->fontMetrics().horizontalAdvance(valueText) <= label->contentsRect().width(),
                 qPrintable(QFontInfo(label->font()).family()));
        // A list line with a short name and the widest value, in the column's
        // width less the item's margins.
        const QString line = "x: " + number;
        QVERIFY(list->fontMetrics().horizontalAdvance(line) + 6 <= 223);
        // Shown whole, not elided.
        Type("EDT_VarName", "x");
        Type("EDT_VarData", "-6.66666666666667E-101");
        Click("BTN_Set");
        // The 15 digits must also come back unchanged after being read as a number and written
        // again.
        QCOMPARE(Vars(), QStringList{"x: -6.66666666666667E-101"});
    }

    void everyTabStopShowsTheFocus() {
        // Tab from stop to stop as a user does; each stop looks different
        // once it has the focus.
        form->activateWindow();
        // In a window that is not active no control has the keyboard focus, so the test waits for
        // activation before it presses Tab.
        QVERIFY(QTest::qWaitForWindowActive(form));
        auto* notebook = Find<QTabWidget>(form, "Notebook");
        // The order in which Tab must reach the controls; those of the current page follow the
        // notebook. BTN_Evaluate is not listed because it is disabled until a tree has been made,
        // and Tab passes over disabled controls.
        const QStringList window = {"BTN_MakeTree", "TreeView", "Notebook"};
        const QStringList pages[] = {{"MEMO_Tokens"},
                                     {"LB_Vars", "EDT_VarName", "EDT_VarData", "BTN_Set", "BTN_Delete", "BTN_Clear"}};
        for (int page : {0, 1}) {
            notebook->setCurrentIndex(page);
            form->EDT_Expression->setFocus();
            QTRY_VERIFY(form->EDT_Expression->hasFocus());
            for (const QString& name : window + pages[page]) {
                QWidget* next = Find<QWidget>(form, qPrintable(name));
                // Taken before the key is pressed. The stop must look different afterwards, or a
                // user could not see where the focus is.
                const QImage before = next->grab().toImage();
                // Sent to the control that has the focus now, as the keyboard would do it, and not
                // to the one expected next.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                // The notebook hands its focus to its tab bar.
                QTRY_VERIFY2(QApplication::focusWidget() == next || next->isAncestorOf(QApplication::focusWidget()),
                             qPrintable(name));
                QVERIFY2(next->grab().toImage() != before, qPrintable(name));
            }
        }
    }

    void withoutADisplayTheProgramSaysSoAndExits_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("platform");
        QTest::newRow("no display") << QString() << QString();
        QTest::newRow("X display not reachable") << ":987"
                                                 << "xcb";
    }
    void withoutADisplayTheProgramSaysSoAndExits() {
        QFETCH(QString, display);
        QFETCH(QString, platform);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program inherits the environment of the test. A display or platform chosen for the
        // test run would let it start normally, so all three are removed before the row's own
        // values are put in.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        if (!display.isEmpty()) env.insert("DISPLAY", display);
        if (!platform.isEmpty()) env.insert("QT_QPA_PLATFORM", platform);
        // Run as a separate process, since a failed connection to the display ends the program and
        // would end the tests with it.
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(MATHTEST_PROGRAM, QStringList());
        QVERIFY(program.waitForFinished(30000));
        // Qt itself aborts when it cannot load a platform plugin, which would count as a crash
        // here. The program must end by itself, with code 1 and its message on the error output.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY(program.readAllStandardError().contains("no display"));
    }

    void enterPressesAFocusedButton() {
        Type("EDT_Expression", "x * 2");
        QTest::keyClick(Box(), Qt::Key_Return);  // in an edit box it presses none
        QVERIFY(Tokens().isEmpty());
        QTest::keyClick(Button("BTN_MakeTree"), Qt::Key_Return);
        QCOMPARE(Tokens(), (QStringList{"x", "*", "2"}));
        // Enter on the number pad is a key of its own and comes with the keypad modifier, which
        // must not be taken for a modifier like Shift.
        QTest::keyClick(Button("BTN_Evaluate"), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(Value(), QString("0"));
        Type("EDT_VarName", "x");
        Type("EDT_VarData", "3");
        QTest::keyClick(Button("BTN_Set"), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(Vars(), QStringList{"x: 3"});
        Type("EDT_VarData", "4");
        // The data field already holds 4, so a press of the button would change the list to x: 4.
        // The list staying at x: 3 shows that Shift+Return did nothing.
        QTest::keyClick(Button("BTN_Set"), Qt::Key_Return, Qt::ShiftModifier);  // not Enter alone
        QCOMPARE(Vars(), QStringList{"x: 3"});
        QTest::keyClick(Button("BTN_Clear"), Qt::Key_Return);
        QVERIFY(Vars().isEmpty());
    }

    void focusInTheVariablesListIsNoSelection() {
        for (const char* name : {"a", "b"}) {
            // The value field still holds the 0 it starts with, so both variables are set to 0.
            Type("EDT_VarName", name);
            Click("BTN_Set");
        }
        Find<QTabWidget>(form, "Notebook")->setCurrentIndex(1);
        auto* list = Find<QListWidget>(form, "LB_Vars");
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        // Qt can give a list a current item just because it gets the focus. Here it must have
        // neither a current nor a selected item, or Delete would remove a line that the user never
        // chose.
        list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(list->hasFocus());
        QVERIFY(!list->currentItem());
        QVERIFY(list->selectedItems().isEmpty());
        Click("BTN_Delete");
        QCOMPARE(Vars(), (QStringList{"a: 0", "b: 0"}));
        // The first key that moves in the list selects, and DELETE takes that line.
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->selectedItems().size(), 1);
        // The first Down selects the first line and not the second, as there was no current item
        // to move from.
        QCOMPARE(list->row(list->selectedItems().first()), 0);
        Click("BTN_Delete");
        QCOMPARE(Vars(), QStringList{"b: 0"});
    }

    void focusFramesAreDrawnWholeWhileScrolling() {
        // What a view paints after one scroll step with the focus in it.
        struct Painted : QObject {
            QRegion region;
            // Adds up the painted parts over several paint events and returns false, so that the
            // view still gets each event and paints.
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
                return false;
            }
        } painted;
        QStringList terms;
        // 300 different names give each of the three views more lines than it can show: 599
        // tokens, the tree's items and, once evaluated, 300 variables.
        for (int i = 0; i < 300; ++i) terms << QString("v%1").arg(i);
        Type("EDT_Expression", terms.join('+'));
        Click("BTN_MakeTree");
        Click("BTN_Evaluate");
        auto* notebook = Find<QTabWidget>(form, "Notebook");
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        struct Case {
            const char* name;
            int page;
            bool sideways;  // the list flows in columns
        };
        for (const Case& c : {Case{"MEMO_Tokens", 0, false}, Case{"TreeView", 0, false}, Case{"LB_Vars", 1, true}}) {
            notebook->setCurrentIndex(c.page);
            auto* area = Find<QAbstractScrollArea>(form, c.name);
            area->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY2(area->hasFocus(), c.name);
            // Lets the painting caused by the change of page and focus finish before the filter is
            // installed, so that only what the scroll step paints is counted.
            QTest::qWait(50);
            area->viewport()->installEventFilter(&painted);
            painted.region = QRegion();
            QScrollBar* bar = c.sideways ? area->horizontalScrollBar() : area->verticalScrollBar();
            QVERIFY2(bar->maximum() > 0, c.name);
            // One notch of the wheel, as a user rolls it.
            const QPointF at = area->viewport()->rect().center();
            // -120 is one notch of a wheel in eighths of a degree, and the minus sign scrolls
            // towards the end.
            QWheelEvent wheel(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(area->viewport(), &wheel);
            QVERIFY2(bar->value() > 0, c.name);
            // When a view scrolls, it normally shifts the pixels it has and paints only the strip
            // that came into view. A focus frame would be shifted along with them and broken, so
            // the painted parts together must cover the whole viewport.
            QTRY_VERIFY2(!painted.region.isEmpty(), c.name);
            QTest::qWait(50);
            // (QRegion::contains(QRect) only asks for an overlap.)
            QVERIFY2((QRegion(area->viewport()->rect()) - painted.region).isEmpty(), c.name);
            // Taken off again so that the next view's region holds only that view's own painting.
            area->viewport()->removeEventFilter(&painted);
        }
    }

    void messageTextTakesTheKeysAndCopies() {
        const QString value = QString("several words ").repeated(12000);  // taller than the screen
        struct {
            bool seen = false, focus = false, end = false, home = false, page = false, enterReachesBox = false;
            QString copied, selected, name, description, picture;
            int cursor = -1;
        } got;
        boxes->inspect = [&got](QMessageBox* box) {
            got.seen = true;
            auto* view = box->findChild<QPlainTextEdit*>("MessageText");
            if (!view) return;
            QScrollBar* bar = view->verticalScrollBar();
            // "OK" has the focus (Space presses it); the keys move through the text from there.
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            // Compares with the button itself, since the keys below are sent to it and must still
            // move the text while the focus stays there.
            got.focus = QApplication::focusWidget() == ok;
            QTest::keyClick(ok, Qt::Key_End, Qt::ControlModifier);
            // The maximum is checked as well: if the text fitted the box, both would be 0 and the
            // key would seem to work without doing anything.
            got.end = bar->maximum() > 0 && bar->value() == bar->maximum();
            QTest::keyClick(ok, Qt::Key_Home);
            got.home = bar->value() == 0;
            QTest::keyClick(ok, Qt::Key_PageDown);
            got.page = bar->value() > 0;
            // Pressed on the button, where nothing is selected, so the whole message must be
            // copied. Below, in the text, the same key copies just the selection.
            QTest::keyClick(ok, Qt::Key_C, Qt::ControlModifier);
            got.copied = QGuiApplication::clipboard()->text();
            // In the text, the keys select and Ctrl+C copies the selection.
            QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
            // Seven steps to the right from the start select the seven letters of the first word,
            // several.
            for (int i = 0; i < 7; ++i) QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
            QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
            got.selected = QGuiApplication::clipboard()->text();
            QAccessibleInterface* text = QAccessible::queryAccessibleInterface(view);
            got.name = text->text(QAccessible::Name);
            got.description = QAccessible::queryAccessibleInterface(box)->text(QAccessible::Description);
            if (auto* icon = box->findChild<QLabel*>("qt_msgboxex_icon_label")) got.picture = icon->accessibleName();
            // Uses -1 for no override cursor. The box must show the arrow although the command
            // behind it has set the wait cursor.
            got.cursor = QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : -1;
            // Enter in the text closes the box: the view leaves it to the box.
            struct Seen : QObject {
                bool* enter;
                explicit Seen(bool* e) : enter(e) {}
                bool eventFilter(QObject*, QEvent* event) override {
                    // Lets every event pass but a press of Return, which is noted and stopped at
                    // the box. Otherwise the box would close here, while the inspector is still
                    // using it and before the watcher has recorded it.
                    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Return)
                        return false;
                    *enter = true;
                    return true;  // the watcher closes it
                }
            } seen(&got.enterReachesBox);
            box->installEventFilter(&seen);
            QTest::keyClick(view, Qt::Key_Return);
            // The filter is a local object of the inspector, so it is taken off before it goes;
            // the watcher's own key then reaches the box and closes it.
            box->removeEventFilter(&seen);
        };
        Type("EDT_VarName", "y");
        form->EDT_VarData->setText(value);
        Click("BTN_Set");
        boxes->inspect = nullptr;
        const QString message = value + " is not a valid numeric value.";
        QVERIFY(got.seen);
        QVERIFY(got.focus);
        QVERIFY(got.end);
        QVERIFY(got.home);
        QVERIFY(got.page);
        QVERIFY(got.enterReachesBox);
        QCOMPARE(got.copied, message);
        QCOMPARE(got.selected, QString("several"));
        QCOMPARE(got.name, message);
        QCOMPARE(got.description, message);
        QCOMPARE(got.picture, QString());  // a message has no icon
        QCOMPARE(got.cursor, int(Qt::ArrowCursor));
        // The cursors set for the command and for the box must both have been taken back, each
        // exactly once, or one would stay in force for the whole program.
        QVERIFY(!QGuiApplication::overrideCursor());

        // The error box's icon says what it is.
        boxes->inspect = [&got](QMessageBox* box) {
            if (auto* icon = box->findChild<QLabel*>("qt_msgboxex_icon_label")) got.picture = icon->accessibleName();
        };
        // An overflow opens the error box, whose icon must have a name that can be read out,
        // unlike the message above, which has no icon.
        Type("EDT_VarData", "1E400");
        Click("BTN_Set");
        QCOMPARE(got.picture, QString("Error"));
    }

    void aCommandShowsTheWaitCursor() {
        // Static because the handler captures nothing and can reach no local variable. It is set
        // to -1 again on the next line, as the initial value is applied only once in the life of
        // the program.
        static int during = -1;
        during = -1;
        void* context = nullptr;
        // Takes the place of the handler that opens message boxes, so the cursor is seen as the
        // command set it and not as a box changes it. The old handler and its context are kept to
        // be put back.
        const mathcomp::MessageHandler previous = mathcomp::SetMessageHandler(
            [](const std::string&, void*) {
                during = QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : -1;
            },
            nullptr, &context);
        Type("EDT_Expression", "a +");
        Click("BTN_MakeTree");
        Click("BTN_Evaluate");  // a message: one operand
        // Put back before the checks, because a failing check leaves the function at once and the
        // tests after this one need the real boxes.
        mathcomp::SetMessageHandler(previous, context);
        QCOMPARE(during, int(Qt::WaitCursor));
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void longVariableLinesShowWholeInATooltip() {
        const QString name = QString(60, 'n');
        for (const QString& n : {QString("s"), name}) {
            Type("EDT_VarName", n);
            Click("BTN_Set");
        }
        Find<QTabWidget>(form, "Notebook")->setCurrentIndex(1);
        auto* list = Find<QListWidget>(form, "LB_Vars");
        // Sends the event that Qt would send after the mouse has rested on the middle of the row,
        // so the test need not wait for the tooltip's delay.
        auto ask = [list](int row) {
            const QPoint at = list->visualItemRect(list->item(row)).center();
            QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &help);
        };
        ask(0);
        QVERIFY(!QToolTip::isVisible());  // a line shown whole has none
        ask(1);
        // The long name makes the line too wide for the list, so its whole text must appear in a
        // tooltip.
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), name + ": 0");
        // A tooltip belongs to the whole program and would otherwise still be visible when the
        // next test starts.
        QToolTip::hideText();
    }

    void pastedLineBreaksBecomeBlanks() {
        gui::ExpressionEdit* box = Box();
        box->setFocus();
        QTest::keyClicks(box, "x*12345");
        // Puts the caret inside the number, after x*12, so that the text on both sides of the
        // paste is checked.
        box->setCursorPosition(4);
        // Four kinds of line break, where the pair \r\n counts as one break and gives a single
        // blank. The result is a b c d e, nine characters, so the caret moves from 4 to 13.
        QGuiApplication::clipboard()->setText("a\r\nb\nc\rd\u2028e");
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(box->text(), QString("x*12a b c d e345"));
        QCOMPARE(box->cursorPosition(), 13);  // after the pasted text
        Click("BTN_MakeTree");
        QCOMPARE(Tokens(), (QStringList{"x", "*", "12a", "b", "c", "d", "e345"}));
        // One undo takes the paste back; typing then goes where the caret is.
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(box->text(), QString("x*12345"));
        // Text left selected by the undo would be replaced by the next key typed.
        QVERIFY(!box->hasSelectedText());
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClicks(box, "+y");
        QCOMPARE(box->text(), QString("x*12345+y"));
        // Shift+Insert pastes too; a paste without breaks is Qt's own.
        QTest::keyClick(box, Qt::Key_Insert, Qt::ShiftModifier);
        // The clipboard still holds the text with line breaks, so this way of pasting must replace
        // them too.
        QCOMPARE(box->text(), QString("x*12345+ya b c d e"));
        QGuiApplication::clipboard()->setText("-z");
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(box->text(), QString("x*12345+ya b c d e-z"));
        // Dropped text from elsewhere alike, at the drop's place.
        box->setText("pq");
        QMimeData dropped;
        dropped.setText("1\n2");
        // The caret is at the start and the drop past the end. The result pq1 2 shows that the
        // place of the drop counts and not the caret.
        box->setCursorPosition(0);
        const QPoint end(box->width() - 4, box->height() / 2);  // past the text's end
        QDragEnterEvent enter(end, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &enter);
        QDropEvent drop(end, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &drop);
        QCOMPARE(box->text(), QString("pq1 2"));
        // A text the program sets stays as it is.
        box->setText("p\nq");
        Click("BTN_MakeTree");
        // Read from the token lines themselves, since the text of the memo would be split at the
        // line break and give two entries for this one token.
        QCOMPARE(form->Commands().TokenLines, std::vector<std::string>{"p\nq"});
    }

    void theWindowHasItsIconWithoutTheTheme() {
        QVERIFY(!form->windowIcon().pixmap(32).isNull());
    }

    void tenMegabytePaste() {
        if (qEnvironmentVariableIsSet("MATHTEST_SKIP_HUGE")) QSKIP("skipped under the sanitizers");
        // 10 MB of terms, pasted: about 1.8 million tokens.
        QString text = "variable01";
        text.reserve(10 * 1024 * 1024);
        while (text.size() < 10 * 1024 * 1024 - 11) text += "+variable01";
        form->EDT_Expression->setText(text);
        QCOMPARE(form->EDT_Expression->text().size(), text.size());
        Click("BTN_MakeTree");
        // Each term has 10 characters and a plus sign stands between two, so n terms take 11n - 1
        // characters. Three terms are 32 characters: (32 + 1) / 11 = 3, with 5 tokens.
        const int terms = static_cast<int>((text.size() + 1) / 11);
        QCOMPARE(form->Commands().TokenLines.size(), std::size_t(2 * terms - 1));
        QCOMPARE(Find<QTreeView>(form, "TreeView")->model()->rowCount(), 2 * terms - 1);
        QCOMPARE(Tokens().size(), 2 * terms - 1);
        Click("BTN_Evaluate");
        QCOMPARE(Value(), QString("0"));
        // Every term names the same variable, so the list has one line for all of them.
        QCOMPARE(Vars(), QStringList{"variable01: 0"});
    }
};

int main(int argc, char** argv) {
    MathtestApplication app(argc, argv);
    // Installed once, after the application object exists and before any test runs, so that
    // messages from the engine open the real boxes that the watcher looks for.
    gui::InstallEngineMessageBox();
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
