// One formula over many rows: the variables' values as columns, a value and
// an outcome per row.
#include <cstdio>
#include <span>
#include <vector>

#include <mathcomp/rows.h>

int main() {
    const std::vector<double> a = {1, 2, 3, 4}, b = {2, 0, 1, 0.5}, c = {0, 1, 1, 2};
    std::vector<double> values(a.size());
    std::vector<mathcomp::RowOutcome> outcomes(a.size());

    mathcomp::Rows rows("a/b + c", {"a", "b", "c"});
    rows.Evaluate({a, b, c}, values, outcomes);  // a fifth argument: the number of threads
    for (std::size_t r = 0; r < values.size(); ++r) {
        if (outcomes[r] == mathcomp::RowOutcome::Valid)
            std::printf("row %zu: %g\n", r, values[r]);
        else
            std::printf("row %zu: %s\n", r, mathcomp::RowOutcomeText(outcomes[r]));
    }
}
