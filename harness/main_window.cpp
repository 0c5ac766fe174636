/*
 * Builds the tester's window and connects its buttons to a command layer that holds the
 * expression, the tree and the variables. A click handler reads its controls, then gives Run a
 * lambda that stores the input in the layer and calls one command. Run executes it, and Render
 * compares the marks in the layer's Refilled with the copy in shown_ to find which displays to
 * redraw. The widgets belong to their Qt parents, while the command layer belongs to the form and
 * exists from the end of the constructor.
 */
#include "main_window.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <climits>

#include "controls.h"
#include "expression_edit.h"
#include "mathcomp/number_text.h"
#include "message_box.h"
#include "node_tree_model.h"
#include "node_tree_view.h"

namespace {

// Returns the widget with its own type, so that creating, naming and placing it fit in one
// expression. The position is in pixels relative to the parent, so controls on a notebook page
// count from that page's corner.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(name);
    widget->setGeometry(left, top, width, height);
    return widget;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int left, int top, int width,
                        int height) {
    auto* button = Place(new QPushButton(caption, parent), name, left, top, width, height);
    button->setAutoDefault(false);  // Enter in an edit box presses no button
    button->setDefault(false);
    button->setAccessibleName(caption);
    gui::PressOnEnter(button);
    return button;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const char* accessibleName, int left, int top, int width,
                    int height) {
    auto* edit = Place(new QLineEdit(parent), name, left, top, width, height);
    edit->setMaxLength(INT_MAX);  // the default stops at 32767 characters
    edit->setAccessibleName(accessibleName);
    return edit;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int left, int top, int width, int height) {
    auto* label = Place(new QLabel(text, parent), name, left, top, width, height);
    // QLabel's default format guesses, and would render text that looks like HTML as markup.
    // LBL_Value shows text that comes from the command layer, so it has to stay literal.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Converts from UTF-8 and keeps order and duplicates, so row n of the list box is entry n of the
// vector. BTN_DeleteClick relies on this when it passes a row number to the layer.
QStringList Lines(const std::vector<std::string>& texts) {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(texts.size()));
    for (const std::string& text : texts) lines.push_back(QString::fromStdString(text));
    return lines;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName("Form1");
    setWindowTitle("Evaluator Tester");
    gui::UseLayoutFont();
    QFont font("MS Sans Serif");
    // A size in pixels, not points, keeps the text in step with the fixed pixel geometry below,
    // whatever the screen's DPI.
    font.setPixelSize(11);
    setFont(font);
    // At 272, 182 on the screen (the frame's corner), 668 x 338 with the frame.
    move(272, 182);
    gui::KeepOuterSize(this, QSize(668, 338));

    LBL_Value = MakeLabel(this, "LBL_Value", "", 136, 40, 193, 13);
    LBL_Value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Read as the value it shows (its text is its name), then as what it is.
    LBL_Value->setAccessibleDescription("Value");
    Label3 = MakeLabel(this, "Label3", "Expression", 136, 16, 193, 13);
    Label3->setAlignment(Qt::AlignCenter);
    // The box of long texts: it lays out only what it shows, and takes line
    // breaks in pasted text as blanks. No limit on its length.
    EDT_Expression = Place(new gui::ExpressionEdit(this), "EDT_Expression", 136, 56, 193, 21);
    EDT_Expression->setAccessibleName("Expression");

    // A Qt view does not own its model, so the form is the parent. AddTreeNodes refills this same
    // object instead of setting a new one.
    treeModel_ = new NodeTreeModel(this);
    TreeView = Place(new NodeTreeView(this), "TreeView", 336, 0, 321, 305);
    TreeView->setModel(treeModel_);
    TreeView->setAccessibleName("Expression tree");

    BTN_Evaluate = MakeButton(this, "BTN_Evaluate", "Evaluate", 24, 32, 105, 25);
    // FormCreate does not render, so this state stands until the first command; from then on
    // Render sets it from EvaluateEnabled.
    BTN_Evaluate->setEnabled(false);
    BTN_MakeTree = MakeButton(this, "BTN_MakeTree", "Make Tree", 24, 56, 105, 25);

    Notebook = Place(new gui::TabbedNotebook(this), "Notebook", 0, 88, 329, 217);
    // The pages start without a parent; addTab takes them over, and they are then deleted with the
    // notebook.
    auto* tokensPage = new QWidget;
    tokensPage->setObjectName("TokensPage");
    tokensPage->setAccessibleName("Tokens");
    auto* variablesPage = new QWidget;
    variablesPage->setObjectName("VariablesPage");
    variablesPage->setAccessibleName("Variables");
    Notebook->addTab(tokensPage, "Tokens");
    Notebook->addTab(variablesPage, "Variables");
    Notebook->setCurrentIndex(0);

    MEMO_Tokens = Place(new gui::Memo(tokensPage), "MEMO_Tokens", 8, 4, 305, 181);
    MEMO_Tokens->setReadOnly(true);
    MEMO_Tokens->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MEMO_Tokens->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MEMO_Tokens->setAccessibleName("Tokens");

    Label1 = MakeLabel(variablesPage, "Label1", "Name:", 240, 8, 31, 13);
    Label2 = MakeLabel(variablesPage, "Label2", "Value:", 240, 48, 30, 13);
    Label1->adjustSize();  // these two are sized to their text
    Label2->adjustSize();
    LB_Vars = Place(new gui::ListBox(variablesPage), "LB_Vars", 8, 8, 225, 177);
    LB_Vars->setSelectionMode(QAbstractItemView::SingleSelection);
    LB_Vars->setUniformItemSizes(true);
    // Columns one column wide: lines that do not fit the height continue in
    // the next column, reached by scrolling sideways.
    LB_Vars->setFlow(QListView::TopToBottom);
    LB_Vars->setWrapping(true);
    LB_Vars->setResizeMode(QListView::Adjust);
    // With rows of 13 pixels in a box 177 high, a column holds at most 13 lines (14 would need
    // 182), and fewer once a horizontal scroll bar takes its share.
    LB_Vars->setGridSize(QSize(223, 13));
    LB_Vars->setTextElideMode(Qt::ElideRight);
    LB_Vars->setAccessibleName("Variables");
    EDT_VarName = MakeEdit(variablesPage, "EDT_VarName", "Name", 240, 24, 73, 21);
    EDT_VarData = MakeEdit(variablesPage, "EDT_VarData", "Value", 240, 64, 73, 21);
    EDT_VarData->setText("0");
    BTN_Set = MakeButton(variablesPage, "BTN_Set", "SET", 240, 96, 75, 25);
    BTN_Delete = MakeButton(variablesPage, "BTN_Delete", "DELETE", 240, 128, 75, 25);
    BTN_Clear = MakeButton(variablesPage, "BTN_Clear", "CLEAR", 240, 160, 75, 25);

    for (QLabel* label : {LBL_Value, Label3, Label1, Label2}) label->setFocusPolicy(Qt::NoFocus);
    // Each call puts its second widget right after its first, so the links must be made in chain
    // order. The controls on the variables page form a chain of their own.
    setTabOrder(EDT_Expression, BTN_MakeTree);
    setTabOrder(BTN_MakeTree, TreeView);
    setTabOrder(TreeView, BTN_Evaluate);
    setTabOrder(BTN_Evaluate, Notebook);
    setTabOrder(LB_Vars, EDT_VarName);
    setTabOrder(EDT_VarName, EDT_VarData);
    setTabOrder(EDT_VarData, BTN_Set);
    setTabOrder(BTN_Set, BTN_Delete);
    setTabOrder(BTN_Delete, BTN_Clear);

    connect(BTN_MakeTree, &QPushButton::clicked, this, &TForm1::BTN_MakeTreeClick);
    connect(BTN_Evaluate, &QPushButton::clicked, this, &TForm1::BTN_EvaluateClick);
    connect(BTN_Set, &QPushButton::clicked, this, &TForm1::BTN_SetClick);
    connect(BTN_Delete, &QPushButton::clicked, this, &TForm1::BTN_DeleteClick);
    connect(BTN_Clear, &QPushButton::clicked, this, &TForm1::BTN_ClearClick);

    // The click handlers dereference commands_, which is null until this call.
    FormCreate();
}

// This body runs before QWidget deletes the children, so the command layer goes while the controls
// still exist.
TForm1::~TForm1() { FormDestroy(); }

void TForm1::FormCreate() {
    commands_ = std::make_unique<commands::CommandLayer>();
    // Starting from equal marks means that the first Render draws just what the first command
    // refilled; until then the controls keep the contents set in the constructor.
    shown_ = commands_->Refilled;
}

void TForm1::FormDestroy() { commands_.reset(); }  // the variable list, then the tree

void TForm1::Run(const std::function<void()>& command) {
    // Declared outside the inner block so that the error box opens after the wait cursor is gone
    // and the displays are up to date.
    std::optional<std::string> error;
    {
        gui::CursorScope busy(Qt::WaitCursor);  // a long text takes seconds
        error = commands::RunCommand(command);
        // What the command refilled before an error stays refilled.
        Render();
    }
    if (error) gui::ShowLastChanceError(QString::fromStdString(*error));
}

// A display is redrawn when its mark differs from the one last shown, so a command that refills it
// several times costs one redraw. If only the value's mark moved, the token memo and the tree are
// left alone.
void TForm1::Render() {
    const auto& now = commands_->Refilled;
    // The header declares a plain QPlainTextEdit; the cast holds because the constructor makes
    // this control as a gui::Memo.
    if (now.tokens != shown_.tokens) static_cast<gui::Memo*>(MEMO_Tokens)->SetLines(commands_->TokenLines);
    if (now.tree != shown_.tree) AddTreeNodes();
    if (now.value != shown_.value) {
        const QString text = QString::fromStdString(commands_->ValueLabel);
        LBL_Value->setText(text);
    }
    if (now.variables != shown_.variables) ShowVariables();
    BTN_Evaluate->setEnabled(commands_->EvaluateEnabled);
    // Must come last: copied earlier, the marks would compare equal and nothing would be redrawn.
    shown_ = now;
}

void TForm1::AddTreeNodes() {
    // The model must hold the new items before the view can expand them.
    treeModel_->Rebuild(commands::TreeViewItems(commands_->TreeViewRoot()));
    TreeView->ShowAllExpanded();
}

void TForm1::ShowVariables() {
    // This also drops the selection, so BTN_DeleteClick passes -1 until a line is selected again.
    LB_Vars->clear();
    LB_Vars->addItems(Lines(commands_->VariableLines));
}

void TForm1::BTN_MakeTreeClick() {
    const std::string text = EDT_Expression->text().toStdString();
    // The lambda captures the local text by reference, which relies on Run finishing the command
    // before it returns.
    Run([&] {
        commands_->ExpressionText = text;
        commands_->MakeTree();
    });
}

// Passes no text along, so an expression edited since the last Make Tree does not reach the layer
// through this click.
void TForm1::BTN_EvaluateClick() {
    Run([&] { commands_->Evaluate(); });
}

void TForm1::BTN_SetClick() {
    const std::string name = EDT_VarName->text().toStdString();
    const std::string value = EDT_VarData->text().toStdString();
    Run([&] {
        commands_->VarNameText = name;
        commands_->VarDataText = value;
        commands_->Set();
    });
}

void TForm1::BTN_DeleteClick() {
    // The selected line is the selection, which need not be the current item.
    const QList<QListWidgetItem*> selected = LB_Vars->selectedItems();
    // With the third line selected the row is 2; with nothing selected it is -1, and the command
    // still runs.
    const int row = selected.isEmpty() ? -1 : LB_Vars->row(selected.first());
    Run([&] {
        commands_->SelectedVariable = row;
        commands_->Delete();
    });
}

void TForm1::BTN_ClearClick() {
    Run([&] { commands_->Clear(); });
}

// Values already on display are not redrawn here; they change when a command next refills them.
void TForm1::changeEvent(QEvent* event) {
    // The system announced new locale settings: read the decimal separator again.
    if (event->type() == QEvent::LocaleChange) mathcomp::ReadDecimalSeparatorFromLocale();
    QWidget::changeEvent(event);
}
