#pragma once
// The test bench's command layer: the window's five commands and four
// displays without any toolkit. The window and the console harness both fill
// the inputs, run a command and render the displays, so they behave alike.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mathcomp/expression_tree.h"
#include "mathcomp/tree_text.h"
#include "mathcomp/var_list.h"

namespace commands {

class CommandLayer {
public:
    // As the window's creation: a new tree and a new, empty variable list.
    CommandLayer();
    // As the window's destruction: the variable list first, then the tree.
    ~CommandLayer();
    CommandLayer(const CommandLayer&) = delete;
    CommandLayer& operator=(const CommandLayer&) = delete;

    // Inputs: the edit boxes' texts and the list box's selected line (-1: none).
    std::string ExpressionText;
    std::string VarNameText;
    std::string VarDataText = "0";
    int SelectedVariable = -1;

    // Commands. Each may show messages through mathcomp::ShowMessage; an error
    // that a command does not handle (an arithmetic fault, the list index
    // error, std::bad_alloc) propagates out of it, leaving what the command did
    // so far. Whatever fails, the tree, its variable list and the displays stay
    // usable: "Make Tree" builds the new tree aside and takes it only when it
    // and its token lines are whole, "CLEAR" makes the new list before it
    // releases the old one, and a list box that could not be refilled after
    // the list changed is emptied rather than left showing records that moved.
    void MakeTree();  // "Make Tree"
    void Evaluate();  // "Evaluate"
    void Set();       // "SET"
    void Delete();    // "DELETE"
    void Clear();     // "CLEAR"
    void ShowVariables();

    // Displays.
    std::vector<std::string> TokenLines;     // tokens page
    std::string ValueLabel;                  // value label
    std::vector<std::string> VariableLines;  // variables list box
    bool EvaluateEnabled = false;
    // Each display's refill count, so a front end redraws exactly the displays
    // that a command refilled (and none that an error kept it from refilling).
    struct Refills {
        unsigned tokens = 0, tree = 0, value = 0, variables = 0;
        bool operator==(const Refills&) const = default;
    } Refilled;
    // The tree view shows the tree under this root as of the last "Make Tree"
    // that found a root; null before that. Only "Make Tree" replaces nodes.
    const mathcomp::TExpressionNode* TreeViewRoot() const { return treeViewRoot_; }

    // The tree is replaced as a whole by "Make Tree"; its Variables point at
    // the list this layer owns.
    std::unique_ptr<mathcomp::TExpressionTree> ExprTree;

private:
    void ShowChangedVariables();

    std::unique_ptr<mathcomp::TVarList> variables_;
    const mathcomp::TExpressionNode* treeViewRoot_ = nullptr;
};

// The tree view's items in the order they are added: a node before its
// subtree, children in order, each with its depth (0 for the root).
using TreeViewItem = mathcomp::NodeAtDepth;
inline std::vector<TreeViewItem> TreeViewItems(const mathcomp::TExpressionNode* root) {
    return mathcomp::DepthFirstNodes(root);
}

// The text a last-chance handler shows for an error: its message and ".".
std::string LastChanceText(const std::exception& error);
// The same for the exception being handled, of any type; call it in a catch block.
std::string LastChanceTextOfCurrent();

// Runs a command as an event dispatch with a last-chance handler does: returns
// the handler's text when an error ended the command, nothing otherwise.
std::optional<std::string> RunCommand(const std::function<void()>& command);

}  // namespace commands
