// Compile a text once with the names of its variables, evaluate it with values.
#include <cstdio>

#include <mathcomp/expression.h>

int main() {
    mathcomp::Expression e("a*b + c", {"a", "b", "c"});
    for (double c : {1.0, 10.0}) {
        mathcomp::Outcome r = e.Evaluate({2, 0.5, c});
        if (r)
            std::printf("a*b + c = %g\n", r.value);
        else
            std::printf("error: %s\n", r.error->message.c_str());
    }
    // One text, once, with names and values.
    std::printf("x^2 = %g\n", mathcomp::Evaluate("x^2", {{"x", 3}}).value);
}
