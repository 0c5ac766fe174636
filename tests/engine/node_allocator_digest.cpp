// Builds, evaluates and releases many trees in mixed orders and prints what
// every tree looked like and gave. Linked once against the engine over its
// node pool and once over plain operator new/delete; the two outputs must be
// the same (tests/engine/compare_outputs.cmake).
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mathcomp/errors.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/messages.h"
#include "mathcomp/number_text.h"
#include "mathcomp/tree_text.h"
#include "mathcomp/var_list.h"

using namespace mathcomp;

int main() {
    MessageRecorder messages;
    SetDecimalSeparator('.');
    std::mt19937 rng(2024);
    const std::vector<std::string> pieces = {"a", "b", "2", "0.5", "+", "-", "*", "/", "^", "(", ")", "mod", "x", " "};
    auto randomText = [&] {
        std::string text;
        const int length = std::uniform_int_distribution<int>(1, 40)(rng);
        for (int k = 0; k < length; ++k)
            text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
        return text;
    };
    TVarList list;
    list.SetVariable("a", 3);
    list.SetVariable("b", -1.25);
    std::vector<std::unique_ptr<TExpressionTree>> live;
    unsigned long long digest = 1469598103934665603ull;  // FNV-1a over every line
    auto emit = [&](const std::string& line) {
        for (const char c : line) digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        std::puts(line.c_str());
    };
    for (int round = 0; round < 20000; ++round) {
        const unsigned pick = std::uniform_int_distribution<unsigned>(0, 9)(rng);
        if (pick < 5 || live.size() < 8) {
            auto tree = std::make_unique<TExpressionTree>();
            tree->Variables = &list;
            tree->CheckParentheses = false;
            tree->SetExpression(randomText());
            live.push_back(std::move(tree));
        } else if (pick < 8) {
            // Release one at random: the blocks come back out of build order.
            const std::size_t i = std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(rng);
            live[i] = std::move(live.back());
            live.pop_back();
        } else {
            // Rebuild one in place: its old nodes go while new ones come.
            TExpressionTree& tree = *live[std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(rng)];
            tree.SetExpression(randomText());
        }
        if (round % 7 == 0 && !live.empty()) {
            TExpressionTree& tree = *live[std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(rng)];
            if (!tree.Root) continue;
            char number[64];
            try {
                const double value = tree.Root->Evaluate(true, true);
                std::snprintf(number, sizeof number, "%a %d", value, tree.Root->Valid ? 1 : 0);
            } catch (const ArithmeticFault& fault) {
                std::snprintf(number, sizeof number, "%s", fault.what());
            }
            emit(tree.Expression + " | " + TreeNotation(tree.Root) + " | " + number);
        }
    }
    for (const auto& tree : live) emit(tree->Root ? TreeNotation(tree->Root) : "(none)");
    std::printf("digest %llx, %zu messages\n", digest, messages.messages.size());
    return 0;
}
