#include "command_layer.h"

#include <new>

#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"

namespace commands {

using namespace mathcomp;

CommandLayer::CommandLayer() : ExprTree(std::make_unique<TExpressionTree>()), variables_(std::make_unique<TVarList>()) {
    ExprTree->Variables = variables_.get();
}

CommandLayer::~CommandLayer() {
    variables_.reset();
    ExprTree->Variables = nullptr;
    ExprTree.reset();
}

void CommandLayer::MakeTree() {
    // The text, tokens and tree are made in a tree of their own, starting from
    // the current text so that the same text is still ignored; the window's
    // tree changes only once the new one and its token lines are whole.
    auto fresh = std::make_unique<TExpressionTree>();
    fresh->CheckParentheses = ExprTree->CheckParentheses;
    fresh->Variables = ExprTree->Variables;
    fresh->Expression = ExprTree->Expression;
    fresh->SetExpression(ExpressionText);
    if (fresh->Root) {  // the text was taken
        std::vector<std::string> lines(fresh->Tokens.begin(), fresh->Tokens.end());
        ExprTree.swap(fresh);
        TokenLines.swap(lines);
    }
    ++Refilled.tokens;
    if (ExprTree->Root) {
        treeViewRoot_ = ExprTree->Root;
        ++Refilled.tree;
    }
    EvaluateEnabled = true;
}

void CommandLayer::Evaluate() {
    TExpressionNode* root = ExprTree->Root;
    if (!root) return;
    root->Evaluate(false, true);
    std::string label = NumberToText(root->Value);
    if (!root->Valid) label += " [Not valid]";
    ValueLabel.swap(label);
    ++Refilled.value;
    // Evaluation only appends records, so lines not refilled still match.
    ShowVariables();
}

void CommandLayer::ShowVariables() {
    const TVarList& list = *ExprTree->Variables;
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i) {
        const TVariableRecord* record = list.Items(i);
        lines.push_back(record->Name + ": " + NumberToText(record->Value));
    }
    VariableLines.swap(lines);
    SelectedVariable = -1;
    ++Refilled.variables;
}

void CommandLayer::ShowChangedVariables() {
    try {
        ShowVariables();
    } catch (...) {
        VariableLines.clear();
        SelectedVariable = -1;
        ++Refilled.variables;
        throw;
    }
}

void CommandLayer::Set() {
    if (VarNameText.empty()) return;
    Extended value;
    try {
        value = TextToNumber(VarDataText);
    } catch (const ConversionError&) {
        ShowMessage(VarDataText + " is not a valid numeric value.");
        return;
    }
    // Beyond the double range this faults, which is no ConversionError.
    const double stored = StoreAsDouble(value);
    ExprTree->Variables->SetVariable(VarNameText, stored);
    ShowChangedVariables();
}

void CommandLayer::Delete() {
    const int selected = SelectedVariable;
    if (selected < 0) return;
    if (ExprTree->Variables->Count() == 0) return;
    ExprTree->Variables->DeleteVariable(selected);
    ShowChangedVariables();
}

void CommandLayer::Clear() {
    auto fresh = std::make_unique<TVarList>();
    ExprTree->Variables = fresh.get();
    variables_.swap(fresh);  // the old list is released on return, after nothing refers to it
    VariableLines.clear();
    SelectedVariable = -1;
    ++Refilled.variables;
}

std::string LastChanceText(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error)) return "Out of memory.";
    return std::string(error.what()) + ".";
}

std::string LastChanceTextOfCurrent() {
    try {
        throw;
    } catch (const std::exception& error) {
        return LastChanceText(error);
    } catch (...) {
        return "Unknown error.";
    }
}

std::optional<std::string> RunCommand(const std::function<void()>& command) {
    try {
        command();
    } catch (...) {
        try {
            return LastChanceTextOfCurrent();
        } catch (const std::bad_alloc&) {
            // No room for the error's own text; this one needs no allocation.
            return std::string("Out of memory.");
        }
    }
    return std::nullopt;
}

}  // namespace commands
