#include "command_layer.h"

#include <new>

#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"

namespace commands {

using namespace mathcomp;

CommandLayer::CommandLayer() : ExprTree(new TExpressionTree) {
    try {
        ExprTree->Variables = new TVarList;
    } catch (...) {
        delete ExprTree;
        throw;
    }
}

CommandLayer::~CommandLayer() {
    delete ExprTree->Variables;
    ExprTree->Variables = nullptr;
    delete ExprTree;
}

void CommandLayer::MakeTree() {
    ExprTree->SetExpression(ExpressionText);
    TokenLines.assign(ExprTree->Tokens.begin(), ExprTree->Tokens.end());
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
    ValueLabel = NumberToText(root->Value);
    if (!root->Valid) ValueLabel += " [Not valid]";
    ++Refilled.value;
    ShowVariables();
}

void CommandLayer::ShowVariables() {
    VariableLines.clear();
    SelectedVariable = -1;
    ++Refilled.variables;
    const TVarList& list = *ExprTree->Variables;
    VariableLines.reserve(static_cast<std::size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i) {
        const TVariableRecord* record = list.Items(i);
        VariableLines.push_back(record->Name + ": " + NumberToText(record->Value));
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
    ShowVariables();
}

void CommandLayer::Delete() {
    const int selected = SelectedVariable;
    if (selected < 0) return;
    if (ExprTree->Variables->Count() == 0) return;
    ExprTree->Variables->DeleteVariable(selected);
    ShowVariables();
}

void CommandLayer::Clear() {
    delete ExprTree->Variables;
    ExprTree->Variables = nullptr;
    ExprTree->Variables = new TVarList;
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
        return LastChanceTextOfCurrent();
    }
    return std::nullopt;
}

}  // namespace commands
