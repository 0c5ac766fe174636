#pragma once
// Internal: the operator table, the one place that knows the operators. The
// tokenizer takes its signs from it, the builder how each token attaches and
// the evaluator what each operator computes and how it reports a wrong number
// of operands. Texts are compared exactly.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "arith/extended_float.h"
#include "mathcomp/number_text.h"

namespace mathcomp::detail {

// What an operator node computes; None for the parentheses, which the
// evaluator does not know.
enum class Op : std::uint8_t { Add, Subtract, Multiply, Divide, IntDiv, Mod, And, Or, Xor, Equal, Power, None };

// How a token attaches in the builder's pass (tree_builder.cpp tells each
// rule). Multiplicative attaches like Power, except right after an operand of
// a Power node, where it climbs like Low. Tokens in no row are operands.
enum class Role : std::uint8_t { Operand, Open, Close, Low, Multiplicative, Power };

struct OperatorRow {
    std::string_view text;
    Op op;
    Role role;
    std::string_view countMessage;  // beginning of the wrong-operand-count message
};

// The evaluator's rows in the order of Op, so a row is found by its Op; then
// the parentheses.
inline constexpr OperatorRow kOperatorTable[] = {
    {"+", Op::Add, Role::Low, "Error: addition operation with "},
    {"-", Op::Subtract, Role::Low, "Error: subtraction operation with "},
    {"*", Op::Multiply, Role::Multiplicative, "Error: multiplacation operation with "},
    {"/", Op::Divide, Role::Multiplicative, "Error: division operation with "},
    {"div", Op::IntDiv, Role::Multiplicative, "Error: integer division operation with "},
    {"mod", Op::Mod, Role::Multiplicative, "Error: modulo operation with "},
    {"and", Op::And, Role::Low, "Error: and operation with "},
    {"or", Op::Or, Role::Low, "Error: or operation with "},
    {"xor", Op::Xor, Role::Low, "Error: xor operation with "},
    {"=", Op::Equal, Role::Low, "Error: equative operation with "},
    {"^", Op::Power, Role::Power, "Error: exponential operation with "},
    {"(", Op::None, Role::Open, {}},
    {")", Op::None, Role::Close, {}},
};

// What the tokenizer and the look-up need, generated from the table.
namespace table {

inline constexpr std::size_t kRows = std::size(kOperatorTable);
static_assert(kRows <= 16, "row sets are 16-bit masks");

inline constexpr std::size_t kLongest = [] {
    std::size_t longest = 0;
    for (const OperatorRow& row : kOperatorTable) longest = row.text.size() > longest ? row.text.size() : longest;
    return longest;
}();

// The one-character texts: the tokenizer splits at each of them.
inline constexpr std::size_t kSignCount = [] {
    std::size_t count = 0;
    for (const OperatorRow& row : kOperatorTable) count += row.text.size() == 1;
    return count;
}();
inline constexpr std::array<char, kSignCount> kSigns = [] {
    std::array<char, kSignCount> signs{};
    std::size_t i = 0;
    for (const OperatorRow& row : kOperatorTable)
        if (row.text.size() == 1) signs[i++] = row.text[0];
    return signs;
}();

// Row position + 1 of each one-character text, 0 for none.
inline constexpr std::array<std::uint8_t, 256> kSingle = [] {
    std::array<std::uint8_t, 256> single{};
    for (std::size_t i = 0; i < kRows; ++i)
        if (kOperatorTable[i].text.size() == 1)
            single[static_cast<unsigned char>(kOperatorTable[i].text[0])] = static_cast<std::uint8_t>(i + 1);
    return single;
}();

// The role of each one-character text, Operand for none.
inline constexpr std::array<Role, 256> kSignRole = [] {
    std::array<Role, 256> roles{};
    for (const OperatorRow& row : kOperatorTable)
        if (row.text.size() == 1) roles[static_cast<unsigned char>(row.text[0])] = row.role;
    return roles;
}();

// The rows of longer texts by first character and by length, as sets of row
// positions: a word is compared only with the rows in both sets.
inline constexpr std::array<std::uint16_t, 256> kWordsByFirst = [] {
    std::array<std::uint16_t, 256> sets{};
    for (std::size_t i = 0; i < kRows; ++i)
        if (kOperatorTable[i].text.size() > 1)
            sets[static_cast<unsigned char>(kOperatorTable[i].text[0])] |= static_cast<std::uint16_t>(1u << i);
    return sets;
}();
inline constexpr std::array<std::uint16_t, kLongest + 1> kWordsByLength = [] {
    std::array<std::uint16_t, kLongest + 1> sets{};
    for (std::size_t i = 0; i < kRows; ++i)
        if (kOperatorTable[i].text.size() > 1)
            sets[kOperatorTable[i].text.size()] |= static_cast<std::uint16_t>(1u << i);
    return sets;
}();

constexpr bool RowsInOrderOfOp() {
    for (std::size_t i = 0; i < kRows; ++i)
        if (kOperatorTable[i].op != Op::None && static_cast<std::size_t>(kOperatorTable[i].op) != i) return false;
    return true;
}
static_assert(RowsInOrderOfOp(), "the evaluator finds a row by its Op");

// A longer text is a word, so the tokenizer must keep it whole: none of its
// characters may be a sign or a blank.
constexpr bool WordsHoldNoSign() {
    for (const OperatorRow& row : kOperatorTable) {
        if (row.text.empty()) return false;
        if (row.text.size() == 1) continue;
        for (const char c : row.text)
            if (c == ' ' || kSingle[static_cast<unsigned char>(c)] != 0) return false;
    }
    return true;
}
static_assert(WordsHoldNoSign(), "an operator word would be split by the tokenizer");

constexpr bool TextsDistinct() {
    for (std::size_t i = 0; i < kRows; ++i)
        for (std::size_t j = i + 1; j < kRows; ++j)
            if (kOperatorTable[i].text == kOperatorTable[j].text) return false;
    return true;
}
static_assert(TextsDistinct(), "a text matches one row at most");

}  // namespace table

// The row whose text is exactly text, or nullptr. Runs per token: a sign is
// one table read, a word two reads and at most a few compares.
inline const OperatorRow* FindRow(std::string_view text) noexcept {
    if (text.size() == 1) {
        const std::uint8_t at = table::kSingle[static_cast<unsigned char>(text[0])];
        return at ? &kOperatorTable[at - 1] : nullptr;
    }
    if (text.size() < 2 || text.size() > table::kLongest) return nullptr;
    unsigned rows = table::kWordsByFirst[static_cast<unsigned char>(text[0])] & table::kWordsByLength[text.size()];
    for (; rows; rows &= rows - 1) {
        const OperatorRow& row = kOperatorTable[__builtin_ctz(rows)];
        if (std::memcmp(row.text.data(), text.data(), text.size()) == 0) return &row;
    }
    return nullptr;
}

namespace table {
// The roles of kSigns, in their order.
inline constexpr std::array<Role, kSignCount> kSignRoles = [] {
    std::array<Role, kSignCount> roles{};
    for (std::size_t i = 0; i < kSignCount; ++i) roles[i] = kSignRole[static_cast<unsigned char>(kSigns[i])];
    return roles;
}();

// A sign's role as a chain of compares with constants, which the builder's
// switch folds into direct branches per sign. A table read here put a load
// and an indirect jump on every token's path: the short and polynomial
// workloads of scripts/bench.sh parsed about 6 % slower.
template <std::size_t... I>
[[gnu::always_inline]] inline Role SignRoleOf(char c, std::index_sequence<I...>) noexcept {
    Role role = Role::Operand;
    (void)((c == kSigns[I] && (role = kSignRoles[I], true)) || ...);
    return role;
}
}  // namespace table

// Runs per token and per climbed node.
[[gnu::always_inline]] inline Role RoleOf(std::string_view text) noexcept {
    if (text.size() == 1) return table::SignRoleOf(text[0], std::make_index_sequence<table::kSignCount>{});
    const OperatorRow* row = FindRow(text);
    return row ? row->role : Role::Operand;
}

// The evaluator's rows only: nullptr for the parentheses and for any text in no row.
inline const OperatorRow* FindOperator(std::string_view text) noexcept {
    const OperatorRow* row = FindRow(text);
    return row && row->op != Op::None ? row : nullptr;
}

// The text of the first row with this role ("(" for Open).
constexpr std::string_view TextOf(Role role) {
    for (const OperatorRow& row : kOperatorTable)
        if (row.role == role) return row.text;
    return {};
}
static_assert(TextOf(Role::Open).size() == 1 && TextOf(Role::Close).size() == 1,
              "the parentheses are signs: the tokenizer splits at them and the balance counts them");

// Rounds to a signed 32-bit integer, to nearest with ties to even; a result
// outside the 32-bit range is an invalid-operation fault.
std::int32_t RoundToInt32(Extended x);

// a ^ b as the engine stores it, with the faults of a zero or negative base.
// PowerReference is the plain way; Power takes ln a again for a repeated base
// and whole powers of short significands by multiplying (see operators.cpp).
double Power(double a, double b);
double PowerReference(double a, double b);

// A Binary step's result (every operator but + - *, which take steps of their
// own), rounded to double as it is stored. Raises ArithmeticFault at the
// points of the fault table.
double ApplyOther(Op op, double a, double b);
inline double Apply(Op op, double a, double b) { return op == Op::Equal ? (a == b ? 1 : 0) : ApplyOther(op, a, b); }

}  // namespace mathcomp::detail
