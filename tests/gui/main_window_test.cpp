// The real window under Qt Test: controls are found by name, typed into and
// clicked; message boxes really open and are closed as a user would, by a
// watcher that presses Enter on each one and records what it showed.
#include <QAbstractItemModelTester>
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

#include "main_window.h"
#include "mathcomp/number_text.h"
#include "mathtest_application.h"
#include "message_box.h"

namespace {

struct ShownBox {
    QString title, text;
    QMessageBox::Icon icon;
};

// Closes every modal message box that opens, pressing Enter on it.
class BoxWatcher : public QObject {
public:
    BoxWatcher() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            shown.push_back({box->windowTitle(), box->text(), box->icon()});
            QTest::keyClick(box, Qt::Key_Enter);
        });
        timer_.start();
    }
    QList<ShownBox> shown;
    QStringList Texts() const {
        QStringList texts;
        for (const ShownBox& b : shown) texts << b.text;
        return texts;
    }
    QStringList Take() {
        QStringList texts = Texts();
        shown.clear();
        return texts;
    }

private:
    QTimer timer_;
};

template <typename T>
T* Find(QWidget* form, const char* name) {
    T* widget = form->findChild<T*>(name);
    if (!widget) qFatal("no control %s", name);
    return widget;
}

// Works for nested and for flat (deep) models alike only when nested; the
// tests below use it on small trees.
QStringList TreeLines(QTreeView* view) {
    // Depth-first, one line per item, dots for depth; also checks every item is expanded.
    QStringList lines;
    QAbstractItemModel* model = view->model();
    std::vector<std::pair<QModelIndex, int>> stack;
    for (int r = model->rowCount() - 1; r >= 0; --r) stack.emplace_back(model->index(r, 0), 0);
    while (!stack.empty()) {
        auto [index, depth] = stack.back();
        stack.pop_back();
        lines << QString(depth, '.') + index.data().toString();
        if (model->rowCount(index) > 0 && !view->isExpanded(index)) lines << "(collapsed)";
        for (int r = model->rowCount(index) - 1; r >= 0; --r) stack.emplace_back(model->index(r, 0, index), depth + 1);
    }
    return lines;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    TForm1* form = nullptr;
    BoxWatcher* boxes = nullptr;

    QLineEdit* Edit(const char* name) { return Find<QLineEdit>(form, name); }
    QPushButton* Button(const char* name) { return Find<QPushButton>(form, name); }
    void Type(const char* edit, const QString& text) {
        QLineEdit* e = Edit(edit);
        e->clear();
        QTest::keyClicks(e, text);
    }
    void Click(const char* button) { QTest::mouseClick(Button(button), Qt::LeftButton); }
    QString Value() { return Find<QLabel>(form, "LBL_Value")->text(); }
    QStringList Tokens() {
        const QString text = Find<QPlainTextEdit>(form, "MEMO_Tokens")->toPlainText();
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    QStringList Vars() {
        QStringList lines;
        auto* list = Find<QListWidget>(form, "LB_Vars");
        for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
        return lines;
    }
    QStringList Tree() { return TreeLines(Find<QTreeView>(form, "TreeView")); }
    void SelectVar(int row) {
        auto* list = Find<QListWidget>(form, "LB_Vars");
        list->item(row)->setSelected(true);
    }

private slots:
    void init() {
        mathcomp::SetDecimalSeparator('.');
        form = new TForm1;
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        boxes = new BoxWatcher;
    }
    void cleanup() {
        delete boxes;
        delete form;
    }

    void startsAsLaidOut() {
        QCOMPARE(form->windowTitle(), QString("Evaluator Tester"));
        QVERIFY(!Button("BTN_Evaluate")->isEnabled());
        QCOMPARE(Edit("EDT_VarData")->text(), QString("0"));
        QCOMPARE(Find<QTabWidget>(form, "Notebook")->currentIndex(), 0);
        QCOMPARE(Find<QTabWidget>(form, "Notebook")->tabText(1), QString("Variables"));
        QCOMPARE(Button("BTN_MakeTree")->geometry(), QRect(24, 56, 105, 25));
        QCOMPARE(Find<QTreeView>(form, "TreeView")->geometry(), QRect(336, 0, 321, 305));
        QCOMPARE(Find<QListWidget>(form, "LB_Vars")->geometry(), QRect(8, 8, 225, 177));
        QCOMPARE(Edit("EDT_Expression")->accessibleName(), QString("Expression"));
        QVERIFY(Edit("EDT_Expression")->maxLength() > 1000000);
        // Resizing moves nothing.
        form->resize(900, 600);
        QCOMPARE(Button("BTN_MakeTree")->geometry(), QRect(24, 56, 105, 25));
        QVERIFY(Tree().isEmpty());
    }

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
        QCOMPARE(Value(), QString("0"));
        QCOMPARE(Find<QLabel>(form, "LBL_Value")->accessibleDescription(), QString("0"));
        QCOMPARE(Vars(), QStringList{"x: 0"});
        Type("EDT_VarName", "x");
        Type("EDT_VarData", "3");
        Click("BTN_Set");
        QCOMPARE(Vars(), QStringList{"x: 3"});
        Click("BTN_Evaluate");
        QCOMPARE(Value(), QString("6"));
    }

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
        view->collapse(view->model()->index(0, 0));
        QCOMPARE(Tree(), (QStringList{"+", "(collapsed)", ".a", ".*", "..b", "..c"}));
        Click("BTN_MakeTree");
        QCOMPARE(Tree(), (QStringList{"+", ".a", ".*", "..b", "..c"}));
    }

    void blankExpression() {
        Type("EDT_Expression", "   ");
        Click("BTN_MakeTree");
        QVERIFY(Tokens().isEmpty());
        QCOMPARE(Tree(), QStringList{""});
        Click("BTN_Evaluate");
        QCOMPARE(boxes->Take(), QStringList{"Error in evaluation tree: ttUnknown node with no children."});
        QCOMPARE(Value(), QString("0 [Not valid]"));
    }

    void setDeleteClear() {
        Type("EDT_VarName", "");
        Type("EDT_VarData", "abc");
        Click("BTN_Set");
        QVERIFY(boxes->shown.isEmpty());
        Type("EDT_VarName", "y");
        Click("BTN_Set");
        QCOMPARE(boxes->Take(), QStringList{"abc is not a valid numeric value."});
        QVERIFY(Vars().isEmpty());
        for (const char* name : {"a", "b", "c"}) {
            Type("EDT_VarName", name);
            Type("EDT_VarData", QString::number(name[0] - 'a' + 1));
            Click("BTN_Set");
        }
        QCOMPARE(Vars(), (QStringList{"a: 1", "b: 2", "c: 3"}));
        SelectVar(1);
        Click("BTN_Delete");
        QCOMPARE(Vars(), (QStringList{"a: 1", "c: 3"}));
        QVERIFY(Find<QListWidget>(form, "LB_Vars")->selectedItems().isEmpty());
        Click("BTN_Delete");
        QCOMPARE(Vars(), (QStringList{"a: 1", "c: 3"}));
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
        Click("BTN_Evaluate");
        Type("EDT_Expression", "n / 0");
        Click("BTN_MakeTree");
        Click("BTN_Evaluate");
        QCOMPARE(boxes->shown.size(), 1);
        QCOMPARE(boxes->shown[0].text, QString("Invalid floating point operation."));
        QCOMPARE(boxes->shown[0].icon, QMessageBox::Critical);
        boxes->shown.clear();
        QCOMPARE(Value(), QString("5"));
        QVERIFY2(Vars().isEmpty(), "not refilled after the fault");
        Type("EDT_VarName", "big");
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
        QCOMPARE(Tree(), (QStringList{"", "./", "..<b>c<", "..b>"}));
        QCOMPARE(Find<QLabel>(form, "LBL_Value")->textFormat(), Qt::PlainText);
    }

    void localeChangeReadsTheSeparatorAgain() {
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
        for (int i = 1; i < 1500; ++i) chain += "^a";
        form->EDT_Expression->setText(chain);
        Click("BTN_MakeTree");
        QModelIndex index = view->model()->index(0, 0);
        int levels = 1;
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
        QCOMPARE(view->model()->rowCount(), 2 * depth - 1);
        QCOMPARE(view->model()->index(0, 0).data().toString(), QString("^"));
        QCOMPARE(view->model()->index(2 * depth - 2, 0).data().toString(), QString("a"));
        view->scrollToBottom();
        QTest::qWait(20);
        form->EDT_Expression->setText(QString(depth, '(') + "x+1" + QString(depth, ')'));
        Click("BTN_MakeTree");
        QCOMPARE(Tokens().size(), 2 * depth + 3);
        QCOMPARE(view->model()->rowCount(), depth + 3);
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
        const int terms = static_cast<int>((text.size() + 1) / 11);
        QCOMPARE(form->Commands().TokenLines.size(), std::size_t(2 * terms - 1));
        QCOMPARE(Find<QTreeView>(form, "TreeView")->model()->rowCount(), 2 * terms - 1);
        Click("BTN_Evaluate");
        QCOMPARE(Value(), QString("0"));
        QCOMPARE(Vars(), QStringList{"variable01: 0"});
    }
};

int main(int argc, char** argv) {
    MathtestApplication app(argc, argv);
    gui::InstallEngineMessageBox();
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
