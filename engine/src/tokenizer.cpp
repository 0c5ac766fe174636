#include <string>
#include <string_view>

#include "mathcomp/expression_tree.h"
#include "operators.h"
#include "token_scan.h"
#include "token_scan_wide.h"

namespace mathcomp {

void TExpressionTree::Tokenize() {
// The reference preset sets MATHCOMP_REFERENCE_TOKEN_SCAN: the plain scan alone.
#if defined(__SSE2__) && !defined(MATHCOMP_REFERENCE_TOKEN_SCAN)
    detail::ScanTokensWide(Expression, Tokens);
#else
    detail::ScanTokensPlain(Expression, Tokens);
#endif
}

// The scan looks at windows (m-1, m, m+1) from left to right and deletes a "("
// and ")" around one token; after a deletion it starts again at m = 2. A
// deletion around middle p changes only windows with middle >= p-2, and every
// window before those was already seen without a match in this pass, so the
// restart may go on at max(2, p-2) instead. With the list kept as a stack of
// the entries up to the window's end, each entry is pushed once and popped at
// most once: linear time, same result.
void TExpressionTree::RemoveRedundantParentheses() {
    using detail::Role;
    const std::size_t n = Tokens.size();
    if (n < 3) return;
    // Parentheses are signs, so only one-character entries need a look.
    auto is = [](std::string_view token, Role role) {
        return token.size() == 1 && detail::table::kSignRole[static_cast<unsigned char>(token[0])] == role;
    };
    // Until its first deletion the scan sees the list as it is, so a list with
    // no "(" two entries before a ")" keeps every entry: most texts, whose
    // groups hold more than one token, then cost one read of the list instead
    // of a copy of it, and a text without "(" one search of its characters.
    if (Tokens.joined().find('(') == std::string_view::npos) return;
    bool anyPair = false;
    for (std::size_t i = 0; i + 2 < n && !anyPair; ++i)
        anyPair = is(Tokens[i], Role::Open) && is(Tokens[i + 2], Role::Close);
    if (!anyPair) return;
    detail::TTokenList out;
    out.reserve(n, Tokens.characters());
    std::size_t next = 0;  // first entry of Tokens not yet moved to out
    std::size_t m = 1;
    // The list as it now stands is out followed by Tokens[next..n).
    auto length = [&] { return out.size() + (n - next); };
    while (m + 2 <= length()) {
        while (out.size() < m + 2) out.push_back(Tokens[next++]);
        if (is(out[m - 1], Role::Open) && is(out[m + 1], Role::Close)) {
            const std::string middle(out[m]);
            out.truncate(m - 1);
            out.push_back(middle);
            m = m >= 4 ? m - 2 : 2;
        } else {
            ++m;
        }
    }
    while (next < n) out.push_back(Tokens[next++]);
    Tokens.swap(out);
}

}  // namespace mathcomp
