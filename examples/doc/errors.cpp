// Every way a text can go wrong arrives as one ExpressionError.
#include <cstdio>
#include <string>

#include <mathcomp/expression.h>

namespace {

const char* KindName(mathcomp::ExpressionError::Kind kind) {
    switch (kind) {
        case mathcomp::ExpressionError::Kind::Refused: return "refused";
        case mathcomp::ExpressionError::Kind::Defect: return "defect";
        case mathcomp::ExpressionError::Kind::Fault: return "fault";
        case mathcomp::ExpressionError::Kind::OutOfMemory: return "out of memory";
    }
    return "?";
}

void Show(const std::string& text) {
    mathcomp::Expression e(text, {"x"});
    const mathcomp::Outcome r = e.Evaluate({0});
    if (r) {
        std::printf("%-9s = %g\n", text.c_str(), r.value);
        return;
    }
    const mathcomp::ExpressionError& error = *r.error;
    std::printf("%-9s %s: %s", text.c_str(), KindName(error.kind), error.message.c_str());
    if (error.kind == mathcomp::ExpressionError::Kind::Refused && error.position > 0)
        std::printf(" (at character %zu)", error.position);
    std::printf("\n");
}

}  // namespace

int main() {
    Show("x + 1");
    Show("");         // empty: refused, nothing to evaluate
    Show("(x + 1");   // unbalanced parentheses
    Show("x + * 2");  // malformed
    Show("x +");      // built, but "+" has one operand
    Show("1 / x");    // arithmetic fault with x = 0
}
