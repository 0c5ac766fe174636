// A shared object built on the static engine, as a plugin or a language
// binding would be: one C entry point that evaluates a text with x set.
#include <mathcomp/errors.h>
#include <mathcomp/expression_tree.h>
#include <mathcomp/messages.h>
#include <mathcomp/var_list.h>

// 0 and the value in *result, or 1 when the text is refused or faults.
extern "C" int plugin_evaluate(const char* text, double x, double* result) {
    mathcomp::MessageRecorder quiet;  // messages stay inside the plugin
    mathcomp::TVarList variables;
    mathcomp::TExpressionTree tree;
    tree.Variables = &variables;
    variables.SetVariable("x", x);
    tree.SetExpression(text);
    if (tree.Root == nullptr || !quiet.messages.empty()) return 1;
    try {
        *result = tree.Root->Evaluate(true, true);
    } catch (const mathcomp::ArithmeticFault&) {
        return 1;
    }
    return tree.Root->Valid ? 0 : 1;
}
