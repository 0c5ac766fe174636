// The classes underneath: a variable list, a tree, and the three channels on
// which the engine answers (the tree's fields, messages, exceptions).
#include <cstdio>
#include <new>
#include <string>

#include <mathcomp/errors.h>
#include <mathcomp/expression_tree.h>
#include <mathcomp/messages.h>
#include <mathcomp/number_text.h>
#include <mathcomp/var_list.h>

namespace {

// Messages of evaluating (defects of a tree) arrive here instead of on
// standard error; context is any pointer of the caller's.
void Print(const std::string& text, void* /*context*/) { std::printf("message: %s\n", text.c_str()); }

void Evaluate(mathcomp::TExpressionTree& tree) {
    // Root is null until a first text is accepted (and after running out of
    // memory while building): never evaluate through it unchecked.
    if (tree.Root == nullptr) {
        std::printf("no tree\n");
        return;
    }
    try {
        const double value = tree.Root->Evaluate(/*Silent=*/false, /*UseVariables=*/true);
        std::printf("%s = %s%s\n", tree.Expression.c_str(), mathcomp::NumberToText(value).c_str(),
                    tree.Root->Valid ? "" : " [Not valid]");
    } catch (const mathcomp::ArithmeticFault& fault) {
        std::printf("%s: fault: %s\n", tree.Expression.c_str(), fault.what());
    }
}

// Builds text; false when the tree builder refused it or stopped on it.
bool Build(mathcomp::TExpressionTree& tree, const std::string& text) {
    mathcomp::MessageRecorder recorder;  // this thread's messages, until it goes
    tree.SetExpression(text);
    for (const std::string& message : recorder.messages) std::printf("message: %s\n", message.c_str());
    return recorder.messages.empty() && tree.Expression == text;
}

}  // namespace

int main() {
    mathcomp::SetDecimalSeparator('.');  // not the locale's: the same output everywhere
    mathcomp::SetMessageHandler(&Print);  // this thread's handler
    try {
        mathcomp::TVarList variables;  // outlives the tree, which does not own it
        mathcomp::TExpressionTree tree;
        tree.Variables = &variables;

        if (!Build(tree, "(1+")) std::printf("refused\n");
        Evaluate(tree);  // the first text was refused: still no Root

        variables.SetVariable("a", 2);
        if (Build(tree, "a*b + 1")) Evaluate(tree);  // b is new: added with 0
        variables.SetVariable("b", 0.25);
        Evaluate(tree);  // the same tree, the new value

        if (Build(tree, "a+")) Evaluate(tree);  // built, not valid: a message
        if (Build(tree, "a/(b-b)")) Evaluate(tree);
        if (!Build(tree, "a+*b")) std::printf("stopped\n");
    } catch (const std::bad_alloc&) {
        std::printf("out of memory\n");
        return 1;
    }
}
