// The wide scan reads sixteen characters at a time; it must give exactly the
// tokens of the plain scan, whatever the text's length and mix.
#include "token_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "token_scan_wide.h"

#if defined(__SSE2__)
TEST(TokenScan, WideAgreesWithPlainOnRandomTexts) {
    using mathcomp::detail::TTokenList;
    // Blanks, signs and word characters in different proportions, all bytes
    // among them, and lengths around every multiple of the block size.
    std::string all(256, ' ');
    for (int c = 0; c < 256; ++c) all[static_cast<std::size_t>(c)] = static_cast<char>(c);
    const std::vector<std::string> alphabets = {
        "ab ", "a+ ", "x1(^) ", "ab*/=-", "abcdefgh", "        +", "+-*/^=()", std::string("a \t\0\xff+(", 7), all};
    std::mt19937 rng(16);
    TTokenList wide, plain;
    for (int round = 0; round < 50000; ++round) {
        const std::string& alphabet = alphabets[static_cast<std::size_t>(round) % alphabets.size()];
        std::string text(std::uniform_int_distribution<std::size_t>(0, 100)(rng), ' ');
        for (char& c : text) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        mathcomp::detail::ScanTokensWide(text, wide);
        mathcomp::detail::ScanTokensPlain(text, plain);
        ASSERT_EQ(wide, plain) << "text: [" << text << "]";
    }
}
#endif
