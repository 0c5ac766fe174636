#pragma once
// TForm1, the "Evaluator Tester" window. It lays out its controls at fixed
// positions, fills the command layer's inputs from them, runs the layer's
// commands, and renders the layer's displays.
#include <QWidget>
#include <functional>
#include <memory>

#include "command_layer.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class NodeTreeModel;
class NodeTreeView;
namespace gui {
class ExpressionEdit;
}

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    gui::ExpressionEdit* EDT_Expression;
    QPushButton* BTN_MakeTree;
    NodeTreeView* TreeView;
    QPushButton* BTN_Evaluate;
    QLabel* LBL_Value;
    QTabWidget* Notebook;
    QPlainTextEdit* MEMO_Tokens;
    QListWidget* LB_Vars;
    QLabel* Label1;
    QLineEdit* EDT_VarName;
    QLabel* Label2;
    QLineEdit* EDT_VarData;
    QPushButton* BTN_Set;
    QPushButton* BTN_Delete;
    QPushButton* BTN_Clear;
    QLabel* Label3;

    commands::CommandLayer& Commands() { return *commands_; }

public slots:
    void BTN_MakeTreeClick();
    void BTN_EvaluateClick();
    void BTN_SetClick();
    void BTN_DeleteClick();
    void BTN_ClearClick();
    void ShowVariables();

protected:
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    // Runs a command with the last-chance handler at its edge, then redraws the
    // displays that the command refilled.
    void Run(const std::function<void()>& command);
    void Render();
    void AddTreeNodes();

    std::unique_ptr<commands::CommandLayer> commands_;
    NodeTreeModel* treeModel_;
    commands::CommandLayer::Refills shown_;
};
