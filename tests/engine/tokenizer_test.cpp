/*
 * Checks how text becomes tokens, how redundant parentheses are dropped, and how the token list
 * behaves. TokensOf and Removed each run one step on a fresh tree, without a call to
 * SetExpression. Both steps are held against fixed tables and against a slow, literal form of
 * their rule: a character loop for the tokens, ReferenceRemoveRedundantParentheses for the pairs.
 * The random inputs come from fixed seeds, and a failing one is printed with the assertion. The
 * last tests use the list directly.
 */
#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "mathcomp/expression_tree.h"
#include "paren_reference.h"

using namespace mathcomp;
using Tokens = std::vector<std::string>;

namespace {

// Unbalanced texts such as "ab)" can be split this way too, since only Tokenize runs. The returned
// vector is a copy that outlives the tree.
Tokens TokensOf(const std::string& text) {
    TExpressionTree tree;
    tree.Expression = text;
    tree.Tokenize();
    return tree.Tokens;
}

// The tree's scan over a token list given as it is, which may hold entries
// no text tokenizes to.
Tokens Removed(const Tokens& tokens) {
    TExpressionTree tree;
    for (const std::string& t : tokens) tree.Tokens.push_back(t);
    tree.RemoveRedundantParentheses();
    return tree.Tokens;
}

}  // namespace

TEST(Tokenize, SplitsAtBlanksAndSigns) {
    // Only the space separates, so a tab, a newline and the byte 0xE9 stay inside words. A sign
    // splits wherever it stands, even in an exponent: "1e-5" gives "1e", "-", "5". Word operators
    // need separating from their operands, hence "adivb" is one token.
    const struct {
        std::string text;
        Tokens tokens;
    } cases[] = {
        {"a+b*c", {"a", "+", "b", "*", "c"}},
        {"a + b * c", {"a", "+", "b", "*", "c"}},
        {"2x", {"2x"}},
        {"a1b2", {"a1b2"}},
        {"1e-5", {"1e", "-", "5"}},
        {"3.14", {"3.14"}},
        {"3,5", {"3,5"}},
        {"a div b", {"a", "div", "b"}},
        {"adivb", {"adivb"}},
        {"a DIV b", {"a", "DIV", "b"}},
        {"x<y", {"x<y"}},
        {"a**b", {"a", "*", "*", "b"}},
        {"a--b", {"a", "-", "-", "b"}},
        {"a\tb", {"a\tb"}},
        {"  a  b  ", {"a", "b"}},
        {"   ", {}},
        {"((a))", {"(", "(", "a", ")", ")"}},
        {"a=b/c^d", {"a", "=", "b", "/", "c", "^", "d"}},
        {"x\n\xE9y", {"x\n\xE9y"}},
        {"+", {"+"}},
        {"ab)", {"ab", ")"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TokensOf(c.text), c.tokens);
    }
}

TEST(Tokenize, AgreesWithTheRuleOnRandomTextsOfAnyLength) {
    // The rule, literally: blanks separate, each sign is a token, every other
    // run of characters is a word. Texts of every length and of every mix, so
    // that runs cross the blocks the tokenizer reads at once.
    auto rule = [](const std::string& text) {
        Tokens out;
        std::string word;
        for (char c : text) {
            // The view's length leaves out the closing zero byte, so a '\0' in the text is not
            // found here and counts as a word character.
            const bool sign = std::string_view("()*+-/=^").find(c) != std::string_view::npos;
            if (c == ' ' || sign) {
                // The word must go out before the sign that ends it: for "ab)" the ')' first
                // pushes "ab", then itself. The empty check keeps runs of blanks and neighbouring
                // signs from adding empty tokens.
                if (!word.empty()) out.push_back(word);
                word.clear();
                if (sign) out.emplace_back(1, c);
            } else {
                word += c;
            }
        }
        if (!word.empty()) out.push_back(word);
        return out;
    };
    // The length 7 is given because that literal holds a zero byte, which would otherwise end the
    // string after the tab.
    const std::vector<std::string> alphabets = {
        "ab ", "a+ ", "x1(^) ", "ab*/=-", std::string("a \t\0\xff+(", 7), "abcdefgh", "        +"};
    std::mt19937 rng(5);
    for (int round = 0; round < 20000; ++round) {
        const std::string& alphabet = alphabets[static_cast<std::size_t>(round) % alphabets.size()];
        std::string text(std::uniform_int_distribution<std::size_t>(0, 80)(rng), ' ');
        for (char& c : text) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        ASSERT_EQ(TokensOf(text), rule(text)) << "text: [" << text << "]";
    }
}

TEST(Tokenize, ReplacesTheTokensOfAnEarlierText) {
    TExpressionTree tree;
    tree.Expression = "a + b";
    tree.Tokenize();
    tree.Expression = "c";
    tree.Tokenize();
    EXPECT_EQ(tree.Tokens, Tokens{"c"});
}

TEST(RemoveRedundantParentheses, DropsPairsAroundOneTokenWithTheRestartRule) {
    // Pairs nested at the start of the list keep one pair, nested ones further on all go: "((x))"
    // ends as "(x)", but "x*((y))" as "x*y". The one token inside may be a sign or a parenthesis,
    // so "(())" loses a pair and ends as "()".
    const struct {
        Tokens in, out;
    } cases[] = {
        {{"(", "x", ")"}, {"x"}},
        {{"(", "(", "x", ")", ")"}, {"(", "x", ")"}},
        {{"(", "(", "(", "x", ")", ")", ")"}, {"(", "x", ")"}},
        {{"a", "+", "(", "b", ")"}, {"a", "+", "b"}},
        {{"(", "a", ")", "+", "(", "b", ")"}, {"a", "+", "b"}},
        {{"x", "*", "(", "(", "y", ")", ")"}, {"x", "*", "y"}},
        {{"(", "(", "a", ")", ")", "+", "b"}, {"(", "a", ")", "+", "b"}},
        {{"(", "a", ")", "(", "b", ")"}, {"a", "b"}},
        {{"(", "+", ")"}, {"+"}},
        {{"(", "(", ")", ")"}, {"(", ")"}},
        {{"(", "a", "+", "b", ")"}, {"(", "a", "+", "b", ")"}},
        // A sign and its operand are two tokens: "(a)*(-3)".
        {{"(", "a", ")", "*", "(", "-", "3", ")"}, {"a", "*", "(", "-", "3", ")"}},
        {{"(", "-", "x", ")", "-", "(", "y", ")"}, {"(", "-", "x", ")", "-", "y"}},
        {{"(", ")"}, {"(", ")"}},
        {{"x"}, {"x"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        // The reference scan edits its argument, so it gets a copy. Checking both forms against
        // the row tells a wrong row from a wrong fast form.
        Tokens reference = c.in;
        ReferenceRemoveRedundantParentheses(reference);
        EXPECT_EQ(reference, c.out) << "reference scan";
        EXPECT_EQ(Removed(c.in), c.out);
    }
}

TEST(RemoveRedundantParentheses, LinearFormAgreesWithTheLiteralScanOnRandomLists) {
    std::mt19937 rng(20261222);
    // Alphabets from parentheses-only to mostly operands.
    const std::vector<std::vector<std::string>> alphabets = {
        {"(", ")"},
        {"(", ")", "a"},
        {"(", "(", ")", ")", "a", "+"},
        {"(", ")", "a", "b", "+", "*"},
        {"(", ")", "a", "-", "3"},
        {"(", ")", "abc", "", "42", "(("},
    };
    for (int round = 0; round < 20000; ++round) {
        const auto& alphabet = alphabets[static_cast<std::size_t>(round) % alphabets.size()];
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 40)(rng);
        Tokens tokens(length);
        for (auto& t : tokens) t = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        Tokens reference = tokens;
        ReferenceRemoveRedundantParentheses(reference);
        Tokens fast = Removed(tokens);
        ASSERT_EQ(fast, reference) << "input: " << ::testing::PrintToString(tokens);
    }
}

TEST(RemoveRedundantParentheses, HandlesManyParenthesisedTokens) {
    // 10^5 "(x)" groups side by side and 10^5 nested pairs: the quadratic scan
    // would take minutes here.
    Tokens side;
    for (int i = 0; i < 100000; ++i) side.insert(side.end(), {"(", "x", ")"});
    const Tokens out = Removed(side);
    EXPECT_EQ(out, Tokens(100000, "x"));

    Tokens nested(100000, "(");
    nested.push_back("x");
    nested.insert(nested.end(), 100000, ")");
    EXPECT_EQ(Removed(nested), (Tokens{"(", "x", ")"}));
}

// The token list's own operations against a vector of strings: copies,
// moves, swaps and truncations keep every entry, each list its own, whatever
// room it had grown to.
TEST(TokenList, CopiesMovesAndTruncationsKeepTheEntries) {
    const std::vector<Tokens> cases = {
        {},
        {"a"},
        {"", "x", ""},
        {"(", "abc", ")", "+", "1.5e3"},
        Tokens(300, "name_of_some_length"),
    };
    for (const Tokens& entries : cases) {
        SCOPED_TRACE(::testing::PrintToString(entries));
        detail::TTokenList list;
        for (const std::string& t : entries) list.push_back(t);
        ASSERT_EQ(list, entries);

        detail::TTokenList copy(list);
        EXPECT_EQ(copy, entries);
        EXPECT_TRUE(copy == list);
        detail::TTokenList assigned;
        assigned.push_back("left over");
        assigned = list;
        EXPECT_EQ(assigned, entries);
        assigned = static_cast<const detail::TTokenList&>(assigned);  // itself
        EXPECT_EQ(assigned, entries);

        detail::TTokenList moved(std::move(copy));
        EXPECT_EQ(moved, entries);
        detail::TTokenList other;
        other.push_back("z");
        // other now holds entries that came from list by copy, move and swap, so the append below
        // would show in list if these steps had left storage shared.
        other.swap(moved);
        EXPECT_EQ(other, entries);
        EXPECT_EQ(moved, (Tokens{"z"}));

        // The copy is a list of its own: changing it leaves the original.
        other.push_back("more");
        EXPECT_EQ(list, entries);
        // keep is compared before it is lowered, so the body sees entries.size() down to 0, with 3
        // entries 3, 2, 1, 0. The first cut removes nothing, the last everything.
        for (std::size_t keep = entries.size() + 1; keep-- > 0;) {
            detail::TTokenList cut(list);
            cut.truncate(keep);
            EXPECT_EQ(cut, Tokens(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(keep)));
            cut.push_back("after");
            EXPECT_EQ(cut.back(), "after");
            EXPECT_EQ(cut.size(), keep + 1);
        }
        list.clear();
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(list.characters(), 0u);
        list.push_back("again");
        EXPECT_EQ(list, (Tokens{"again"}));
    }
}

// An entry appended from the list itself stays right when the append moves
// the list to a larger buffer.
TEST(TokenList, AppendsAnEntryOfItsOwn) {
    detail::TTokenList list;
    list.push_back("first entry, longer than a short string");
    Tokens reference = {std::string(list[0])};
    for (int i = 0; i < 200; ++i) {
        // The list has i + 1 entries here, so the index is in range: i = 10 gives 70 % 11 = 4. The
        // source lies in the list itself, so a growing append must not lose its characters before
        // they are copied.
        const std::size_t from = static_cast<std::size_t>(i * 7) % list.size();
        reference.push_back(reference[from]);
        list.push_back(list[from]);
    }
    EXPECT_EQ(list, reference);
    detail::TTokenList reserved;
    reserved.reserve(1000, 100000);
    for (const std::string& t : reference) reserved.push_back(t);
    EXPECT_TRUE(reserved == list);
}

// Equal lists hold the same entries, not only the same characters.
TEST(TokenList, EqualityComparesTheEntries) {
    // ab and a_b hold the same characters, in one entry and in two, so comparing joined() alone
    // would call them equal.
    detail::TTokenList ab, a_b, grown;
    ab.push_back("ab");
    a_b.push_back("a");
    a_b.push_back("b");
    EXPECT_FALSE(ab == a_b);
    EXPECT_EQ(ab.joined(), a_b.joined());
    grown.reserve(64, 4096);
    grown.push_back("ab");
    EXPECT_TRUE(grown == ab);
}
