// Embedding the engine: build a tree from a text, give it variables, evaluate
// it, and handle the engine's messages and faults.
#include <cstdio>
#include <new>
#include <string>

#include <mathcomp/errors.h>
#include <mathcomp/expression_tree.h>
#include <mathcomp/messages.h>
#include <mathcomp/number_text.h>
#include <mathcomp/tree_text.h>
#include <mathcomp/var_list.h>

namespace {

// Engine messages (malformed input, defects of a tree) arrive here instead of
// on standard error.
void PrintMessage(const std::string& text, void* context) {
    std::printf("%s message: %s\n", static_cast<const char*>(context), text.c_str());
}

// Evaluates the tree as it stands; returns false when that ended in a fault.
bool Evaluate(mathcomp::TExpressionTree& tree) {
    if (tree.Root == nullptr) return true;
    try {
        const double value = tree.Root->Evaluate(/*Silent=*/false, /*UseVariables=*/true);
        std::printf("%s = %s%s\n", tree.Expression.c_str(), mathcomp::NumberToText(value).c_str(),
                    tree.Root->Valid ? "" : " [Not valid]");
        return true;
    } catch (const mathcomp::ArithmeticFault& fault) {
        // The tree and the variables stay usable after a fault.
        std::printf("%s: fault: %s\n", tree.Expression.c_str(), fault.what());
        return false;
    }
}

bool Show(mathcomp::TExpressionTree& tree, const char* text) {
    tree.SetExpression(text);
    // A refused text leaves Expression (and the old tree) as they were.
    if (tree.Expression != text) {
        std::printf("%s: refused\n", text);
        return true;
    }
    return Evaluate(tree);
}

}  // namespace

int main() {
    // The separator is one process-wide setting; fix it so the output does
    // not depend on the locale.
    mathcomp::SetDecimalSeparator('.');
    char source[] = "engine";  // the handler's context: any pointer of the caller's
    mathcomp::SetMessageHandler(&PrintMessage, source);

    try {
        mathcomp::TVarList variables;  // the tree does not own its variables
        mathcomp::TExpressionTree tree;
        tree.Variables = &variables;

        variables.SetVariable("a", 2);
        variables.SetVariable("b", 0.5);
        Show(tree, "a*b + c");  // c is new: evaluation adds it with the value 0
        std::printf("tree: %s\n", mathcomp::TreeNotation(tree.Root).c_str());
        variables.SetVariable("c", 10);
        Evaluate(tree);  // the same tree again, with the new value of c
        for (int i = 0; i < variables.Count(); ++i)
            std::printf("variable %s = %s\n", variables.Items(i)->Name.c_str(),
                        mathcomp::NumberToText(variables.Items(i)->Value).c_str());

        // A refused text: the message goes to the handler, no exception.
        Show(tree, "(1+");
        // A recorder collects messages for as long as it lives.
        {
            mathcomp::MessageRecorder recorder;
            tree.SetExpression("(a+b");
            std::printf("recorded %zu message(s)\n", recorder.messages.size());
        }

        const bool faultFree = Show(tree, "a/(b-b)");
        Show(tree, "a - b");       // the same tree goes on after the fault
        return faultFree ? 1 : 0;  // the fault above is expected
    } catch (const std::bad_alloc&) {
        // Out of memory is an ordinary outcome for very large input.
        std::fputs("out of memory\n", stderr);
        return 2;
    }
}
