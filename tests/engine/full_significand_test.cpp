// The proofs for operands with full significands against the x87
// references, bit for bit (or both faulting): the product's and the
// quotient's proofs and the whole and quarter powers', each completed by its
// reference where it refuses, as the engine completes it. The proofs run in
// every build (the switches leave them alone); on a processor without FMA the
// powers' tests are skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <xmmintrin.h>

#include "arith/double_product.h"
#include "arith/double_quotient.h"
#include "arith/whole_power.h"
#include "bit_for_bit.h"
#include "x87_control.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/var_list.h"
#include "operators.h"

using mathcomp::detail::PowerReference;
using mathcomp::detail::ProductReference;
using mathcomp::detail::QuotientReference;

namespace {

double Product(double a, double b) {
    double out;
    return mathcomp::detail::TryMultiplyInDouble(a, b, out) ? out : ProductReference(a, b);
}
double Quotient(double a, double b) {
    double out;
    return mathcomp::detail::TryDivideInDouble(a, b, out) ? out : QuotientReference(a, b);
}
double PowerWithFma(double a, double b) {
    double out;
    return mathcomp::detail::TryWholePowerWithFma(a, static_cast<int>(b), out) ? out : PowerReference(a, b);
}

// Both operand orders and all four sign combinations of one pair.
template <class Fast, class Plain>
void ExpectSameEverySign(Fast fast, Plain plain, double a, double b, const char* sign) {
    for (const double sa : {1.0, -1.0})
        for (const double sb : {1.0, -1.0}) ExpectBitForBit(fast, plain, sa * a, sb * b, sign);
}

// A full-precision double: 52 random fraction bits at a random exponent in
// [low, high].
double RandomDouble(std::mt19937_64& rng, int low, int high) {
    const std::uint64_t fraction = rng() >> 12;
    const double m = std::bit_cast<double>(std::uint64_t{0x3FF0'0000'0000'0000} | fraction);
    return std::ldexp(m, std::uniform_int_distribution<int>(low, high)(rng));
}

// |r / x - 1| for the reference's extended result r and the exact power x.
double RelativeError(long double r, __float128 x) {
    const __float128 relative = (static_cast<__float128>(r) - x) / x;
    return static_cast<double>(relative < 0 ? -relative : relative);
}

class WholePowers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mathcomp::detail::ProcessorHasFma()) GTEST_SKIP() << "the processor has no FMA";
    }
};

}  // namespace

TEST(FullSignificands, ProductsAgreeNearMidpointsAcrossTheRange) {
    // a = 1 + x 2^-52, b = 1 + y 2^-52 with x y near 2^51: the exact
    // product lies at, or within a few units of 2^-104 of, a midpoint between
    // doubles, where the double rounding of the extended product parts from
    // the double product; scaled from subnormal results through to overflow.
    std::mt19937_64 rng(27001);
    std::uniform_int_distribution<std::uint64_t> pick(std::uint64_t{1} << 20, std::uint64_t{1} << 31);
    const std::vector<std::pair<int, int>> scales = {
        {0, 0},       {300, -301}, {-480, -480}, {-483, -484}, {-511, -512}, {-537, -537},
        {-540, -540}, {-560, -520}, {511, 511},  {511, 512},   {1000, 23},   {1023, 0},
        {-1022, 0},   {-1022, 52}, {-1074, 100}, {-1060, -10}, {-1000, -70}, {-960, -8},
        // Normal products near the lowest normal double.
        {-511, -511}, {-500, -500}, {-490, -490}, {-1022, 1},   {-1022, 10},  {-1000, -20}};
    int parted = 0;  // cases where the plain double product is not the reference's result
    for (int i = 0; i < 40000; ++i) {
        const std::uint64_t x = pick(rng);
        const std::uint64_t y = ((std::uint64_t{1} << 51) + x / 2) / x + static_cast<std::uint64_t>(i % 5) - 2;
        const auto [ea, eb] = scales[static_cast<std::size_t>(i) % scales.size()];
        const double a = std::ldexp(1 + std::ldexp(static_cast<double>(x), -52), ea);
        const double b = std::ldexp(1 + std::ldexp(static_cast<double>(y), -52), eb);
        if (OutcomeOf(ProductReference, a, b) != std::optional<double>(a * b)) ++parted;
        ExpectSameEverySign(Product, ProductReference, a, b, " * ");
        ExpectSameEverySign(Product, ProductReference, b, a, " * ");
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(parted, 1000) << "the cases no longer reach the midpoints";
}

TEST(FullSignificands, ProductsAgreeAtTheEdgesOfTheFormat) {
    // Zeros of both signs, infinities, NaN, the smallest and largest values,
    // products that round to the largest double or overflow, products just
    // above and below the smallest normal.
    const std::vector<double> edges = {0.0,         -0.0,      INFINITY,     NAN,          DBL_MAX,  DBL_MIN,
                                       DBL_TRUE_MIN, 1.0,      0x1p-967,     0x1p-968,     0x1p-1022,
                                       0x1.8p-1023,  0x1p511,  0x1.fffffffffffffp511,      0x1p512,
                                       0x1.0000000000001p-537, 3.0,          1.0 / 3,      0.1};
    for (const double a : edges)
        for (const double b : edges) ExpectSameEverySign(Product, ProductReference, a, b, " * ");
    // Just below the largest double and the midpoint above it (2^1024 - 2^970).
    std::mt19937_64 rng(27002);
    for (int i = 0; i < 200000; ++i) {
        const double a = RandomDouble(rng, 0, 0);
        const double b = std::nextafter(DBL_MAX / a, (i & 1) ? 0.0 : INFINITY);
        ExpectSameEverySign(Product, ProductReference, a, b, " * ");
        if (HasFatalFailure()) return;
    }
}

namespace {

// a / b = N 2^-t - c / (2^t B) for b's significand B (odd), N = c / B
// modulo 2^t (odd: a midpoint of the grid 2^(1-t); for t = 54 with 54 bits, a
// midpoint between doubles in [1/2, 1)) and a = (N B - c) 2^-t (below 2^53, a
// double): a quotient c / (2 B) steps of that grid from a midpoint.
std::optional<std::pair<double, double>> QuotientNearMidpoint(std::uint64_t B, std::int64_t c, int t = 54) {
    __extension__ using U128 = unsigned __int128;
    __extension__ using I128 = __int128;
    std::uint64_t inverse = B;  // Newton's iteration for B^-1 modulo 2^64
    for (int i = 0; i < 6; ++i) inverse *= 2 - B * inverse;
    const std::uint64_t mask = (std::uint64_t{1} << t) - 1;
    const std::uint64_t N = (static_cast<std::uint64_t>(c) * inverse) & mask;
    if (t == 54 && N < (std::uint64_t{1} << 53)) return std::nullopt;
    const U128 product = static_cast<U128>(N) * B - static_cast<U128>(static_cast<I128>(c));
    const std::uint64_t A = static_cast<std::uint64_t>(product >> t);
    return std::pair{static_cast<double>(A), static_cast<double>(B)};
}

}  // namespace

TEST(FullSignificands, QuotientsAgreeNearMidpointsAcrossTheRange) {
    std::mt19937_64 rng(27004);
    const std::vector<std::pair<int, int>> scales = {
        {0, 0},       {-60, 0},    {900, -100},  {-1022, 0},   {-1074, -60}, {-1050, -60}, {-1000, 60},
        {-960, 40},   {-900, 200}, {1020, 0},    {1023, 52},   {1023, 53},   {1024, 53},   {-100, -1074},
        {30, -1060},  {970, -52},  {971, -52},   {-1074, 0},   {100, 1074},
        // Normal quotients near the lowest normal double.
        {-1000, 20},  {-1010, 10}, {-990, 30},   {-1021, 0},   {-970, 50}};
    int parted = 0;
    for (int i = 0; i < 60000; ++i) {
        const std::uint64_t B = (rng() >> 11) | 1 | (std::uint64_t{1} << 52);
        const std::int64_t small = static_cast<std::int64_t>(i % 7) * 2 - 7;  // odd, -7 .. 5
        // Also offsets of about 2^-10 .. 2^-14 of an ulp: around the proof's band.
        const std::int64_t c = (i & 8) ? small : small * static_cast<std::int64_t>(B >> (9 + i % 6));
        const auto pair = QuotientNearMidpoint(B, c | 1);
        if (!pair) continue;
        const auto [ea, eb] = scales[static_cast<std::size_t>(i) % scales.size()];
        // The scaled values: A and B carry up to 53 bits above 2^0, hence the -52.
        const double a = std::ldexp(pair->first, ea - 52), b = std::ldexp(pair->second, eb - 52);
        if (OutcomeOf(QuotientReference, a, b) != std::optional<double>(a / b)) ++parted;
        ExpectSameEverySign(Quotient, QuotientReference, a, b, " / ");
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(parted, 1000) << "the cases no longer reach the midpoints";
    // Subnormal quotients of normal operands near midpoints of the subnormal
    // grid (2^-1074), where the double precision is t - 1 bits.
    parted = 0;
    for (int i = 0; i < 40000; ++i) {
        const int t = 2 + i % 53;
        const std::uint64_t B = (rng() >> 11) | 1 | (std::uint64_t{1} << 52);
        const std::int64_t c = static_cast<std::int64_t>(i % 7) * 2 - 7;
        const auto pair = QuotientNearMidpoint(B, c, t);
        if (!pair || pair->first == 0) continue;
        const int y = 100 + i % 50;  // b = B 2^(y-52), a = A 2^(t-1075+y-52): a / b = (A / B) 2^(t-1075)
        const double a = std::ldexp(pair->first, t - 1075 + y - 52), b = std::ldexp(pair->second, y - 52);
        if (OutcomeOf(QuotientReference, a, b) != std::optional<double>(a / b)) ++parted;
        ExpectSameEverySign(Quotient, QuotientReference, a, b, " / ");
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(parted, 1000) << "the cases no longer reach the subnormal midpoints";
}

TEST(FullSignificands, QuotientsAgreeAtTheEdgesOfTheFormat) {
    const std::vector<double> edges = {0.0,       -0.0,         INFINITY,  NAN,       DBL_MAX,   DBL_MIN,
                                       DBL_TRUE_MIN, 1.0,       0x1p-960,  0x1p-961,  0x1p1020,  0x1.0000000000001p1020,
                                       0x1p-1022, 0x1.8p-1023,  0x1p-52,   0x1p52,    3.0,       1.0 / 3,
                                       0.1,       10.0,         0x1.fffffffffffffp-1};
    for (const double a : edges)
        for (const double b : edges) {
            if (b == 0) continue;  // the operator faults before either way
            ExpectSameEverySign(Quotient, QuotientReference, a, b, " / ");
        }
    // Quotients just below and above the largest double.
    std::mt19937_64 rng(27005);
    for (int i = 0; i < 200000; ++i) {
        const double b = RandomDouble(rng, -1, -1);
        const double a = std::nextafter(DBL_MAX * b, (i & 1) ? 0.0 : INFINITY);
        ExpectSameEverySign(Quotient, QuotientReference, a, b, " / ");
        if (HasFatalFailure()) return;
    }
}

TEST(FullSignificands, ProductsAndQuotientsOfRandomOperandsAgreeAndAreMostlyProved) {
    struct Case {
        const char* sign;
        bool (*proof)(double, double, double&) noexcept;
        double (*fast)(double, double);
        double (*reference)(double, double);
    };
    std::mt19937_64 rng(27003);
    for (const Case& c : {Case{" * ", mathcomp::detail::TryMultiplyInDouble, Product, ProductReference},
                          Case{" / ", mathcomp::detail::TryDivideInDouble, Quotient, QuotientReference}}) {
        int proved = 0;
        constexpr int kCount = 2'000'000;
        for (int i = 0; i < kCount; ++i) {
            const double a = RandomDouble(rng, -40, 40), b = RandomDouble(rng, -40, 40);
            double out;
            proved += c.proof(a, b, out);
            ExpectBitForBit(c.fast, c.reference, a, b, c.sign);
            if (HasFatalFailure()) return;
        }
        // The refused band is 2^-10 of the values around each midpoint.
        EXPECT_GT(proved, kCount - kCount / 200) << c.sign;
        // Over the whole range, subnormal results and overflow included.
        for (int i = 0; i < 1'000'000; ++i) {
            const double a = RandomDouble(rng, -1074, 1023), b = RandomDouble(rng, -1074, 1023);
            ExpectBitForBit(c.fast, c.reference, a, b, c.sign);
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(WholePowers, TheReferenceErrsWithinTheBoundTheProofRestsOn) {
    // The proof assumes |R / a^k - 1| <= 1.13 |y| 2^-61 + 2^-61, y = k ln a,
    // for the reference's extended result R = expl(k logl(a)) (logl and expl
    // within 4 ulps of extended). Measured against a^k in binary128, exact
    // enough (k roundings of 2^-113) by far.
    std::mt19937_64 rng(27007);
    double worst = 0;  // the largest error seen, in units of (|y| + 1) 2^-64
    for (int i = 0; i < 400000; ++i) {
        const int k = 2 + i % 15;
        const double a = RandomDouble(rng, -144 / k, 144 / k - 1);
        const long double r = std::exp(static_cast<long double>(k) * std::log(static_cast<long double>(a)));
        __float128 x = a;
        for (int j = 1; j < k; ++j) x *= a;
        const double y = std::fabs(k * std::log(a));
        const double error = RelativeError(r, x);
        ASSERT_LE(error, 1.13 * y * 0x1p-61 + 0x1p-61) << std::hexfloat << a << " ^ " << k;
        worst = std::fmax(worst, error / ((y + 1) * 0x1p-64));
    }
    // Well inside the bound (its units: 8 of these at |y| = 1, about 9 for large |y|).
    EXPECT_LT(worst, 8.0);
    RecordProperty("worst_error_in_y_plus_1_times_2_to_minus_64", std::to_string(worst));
}

TEST_F(WholePowers, OfFullSignificandsAgreeAndAreMostlyProved) {
    std::mt19937_64 rng(27008);
    for (int k = 2; k <= 16; ++k) {
        int proved = 0, count = 0;
        const int reach = 100 / k;  // exponents the proof takes for most values
        for (int i = 0; i < (k <= 3 ? 1'000'000 : 100'000); ++i, ++count) {
            const double a = RandomDouble(rng, -reach, reach);
            double out;
            proved += mathcomp::detail::TryWholePowerWithFma(a, k, out);
            ExpectBitForBit(PowerWithFma, PowerReference, a, k, " ^ ");
            if (HasFatalFailure()) return;
        }
        // Values near 1 (the users' 0.01 .. 100) are nearly always proved.
        int nearProved = 0;
        for (int i = 0; i < 20000; ++i) {
            const double a = RandomDouble(rng, -7, 6);
            double out;
            nearProved += mathcomp::detail::TryWholePowerWithFma(a, k, out);
            ExpectBitForBit(PowerWithFma, PowerReference, a, k, " ^ ");
            if (HasFatalFailure()) return;
        }
        EXPECT_GT(proved, count / 2) << k;
        if (k <= 3) {
            EXPECT_GT(nearProved, 20000 * 9 / 10) << k;
        }
    }
}

TEST_F(WholePowers, AgreeAtTheEdges) {
    // Bases the proof refuses (zero, negative, subnormal, infinite, NaN, too
    // far from 1 for the bound) and the edges of those it takes: powers of
    // two (whose lower midpoint is nearer), results near 2^-960 and 2^1000,
    // exponents 2 and 16 and beyond.
    double out;
    for (const auto& [a, k] : std::vector<std::pair<double, int>>{
             {0.0, 2}, {-0.0, 2}, {-1.5, 2}, {0x1p-1074, 2}, {INFINITY, 2}, {NAN, 3}, {1.5, 1}, {1.5, 17}, {0x1p80, 2}})
        EXPECT_FALSE(mathcomp::detail::TryWholePowerWithFma(a, k, out)) << a << " ^ " << k;
    std::mt19937_64 rng(27009);
    for (int k = 2; k <= 16; ++k) {
        for (int e = -60; e <= 60; ++e) {
            ExpectBitForBit(PowerWithFma, PowerReference, std::ldexp(1.0, e), k, " ^ ");
            for (const double m : {std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), std::nextafter(2.0, 0.0)})
                ExpectBitForBit(PowerWithFma, PowerReference, std::ldexp(m, e), k, " ^ ");
        }
        // Just above 1 and just below: the reference's |y| is tiny, its error the exp's own.
        for (int i = 0; i < 2000; ++i) {
            const double a = 1 + std::ldexp(static_cast<double>(rng() >> 30), -52 + (i % 20));
            ExpectBitForBit(PowerWithFma, PowerReference, a, k, " ^ ");
            ExpectBitForBit(PowerWithFma, PowerReference, 1 / a, k, " ^ ");
        }
        if (HasFatalFailure()) return;
    }
    // Near the proof's range of results (a^2 about 2^-960 and 2^1000 are refused by Y anyway).
    for (const double a : {0x1p-30, 0x1.0000000000001p-30, 0x1p30, 0x1.fffffffffffffp29})
        for (const int k : {2, 3, 4}) ExpectBitForBit(PowerWithFma, PowerReference, a, k, " ^ ");
}

TEST(FullSignificands, TheEvaluatorsQuotientsAndWholePowersAreTheReferences) {
    // Through the evaluator (its kept order and its general loop), with
    // full-precision values changed before each evaluation: "/" takes the
    // quotient's proof inline, "^" the whole and quarter powers'; both must
    // store what the references give, or fault where they fault.
    std::mt19937_64 rng(27010);
    for (const auto& [text, reference] : std::vector<std::pair<std::string, double (*)(double, double)>>{
             {"p / q", QuotientReference}, {"p ^ q", PowerReference}}) {
        mathcomp::TVarList list;
        mathcomp::TExpressionTree tree;
        tree.Variables = &list;
        tree.SetExpression(text);
        mathcomp::TVariableRecord* p = list.SetVariable("p", 0);
        mathcomp::TVariableRecord* q = list.SetVariable("q", 1);
        for (int i = 0; i < 20000; ++i) {
            const bool power = text[2] == '^';
            p->Value = power ? RandomDouble(rng, -30, 30) : RandomDouble(rng, -1074, 1023);
            // Whole exponents and ones in quarters (TryWholePower's and TryQuarterPower's).
            static constexpr double kExponents[] = {2, 3, 4, 5, 2, 3, 0.5, 1.5, 2.5, 0.25, -1, -2, -0.5};
            q->Value = power ? kExponents[static_cast<std::size_t>(i) % std::size(kExponents)] : RandomDouble(rng, -1074, 1023);
            if (i % 100 == 0) q->Value = 0;  // faults either way
            if (power && i % 7 == 0) p->Value = -p->Value;
            const std::optional<double> expected = OutcomeOf(reference, p->Value, q->Value);
            std::optional<double> got;
            try {
                got = tree.Root->Evaluate(i % 2 == 0, true);  // silent: the kept order's short entry
            } catch (const mathcomp::ArithmeticFault&) {
            }
            ASSERT_EQ(got.has_value(), expected.has_value()) << std::hexfloat << p->Value << text << q->Value;
            if (got) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*expected))
                    << std::hexfloat << p->Value << " " << text << " " << q->Value;
            }
        }
    }
}

TEST_F(WholePowers, PowerTakesTheReferenceUnderAnotherX87ControlWord) {
    // The reference's logl and expl round to the x87 precision and rounding
    // in force, so its result is the exact power's nearest double only under
    // the evaluator's word; Power must then take the reference itself.
    std::mt19937_64 rng(27011);
    for (const unsigned word : {0x2u, 0x0u, 0x7u, 0xBu}) {  // 53 and 24 bits; rounding down, up
        X87ControlBits control(word, 0xF);
        for (int i = 0; i < 5000; ++i) {
            const double a = RandomDouble(rng, -10, 10);
            ExpectBitForBit(mathcomp::detail::Power, PowerReference, a, 2 + i % 3, " ^ ");
            if (HasFatalFailure()) return;
        }
    }
}

namespace {

// The exponents of the quarter powers' tests: the generated formulas' (0.5,
// 1.5, 2.5, 0.25), the other roots and the reciprocals, each with many
// cases; every other j / 4 up to 16 either way with fewer.
const std::vector<double> kQuarterForms = {0.5, 1.5, 2.5, 0.25, 0.75, 3.25, -1, -2, -0.5, -2.5, -0.25, 15.75, -16};

double QuarterPowerWithFma(double a, double b) {
    double out;
    return mathcomp::detail::TryQuarterPowerWithFma(a, static_cast<int>(b * 4), out) ? out : PowerReference(a, b);
}

// A random base whose |b ln a| stays below about `y`: the proof's reach.
double RandomBaseWithin(std::mt19937_64& rng, double b, double y) {
    const int reach = std::min(1000, static_cast<int>(y / 0.6931 / std::fabs(b)));
    return RandomDouble(rng, -reach, reach);
}

// The square root in binary128: Newton's steps from the double root, to
// about 2^-112.
__float128 SquareRoot128(__float128 x) {
    __float128 r = std::sqrt(static_cast<double>(x));
    for (int i = 0; i < 2; ++i) r = (r + x / r) / 2;
    return r;
}

// a ^ (j / 4) in binary128, exact enough (a few units of 2^-112) by far.
__float128 QuarterPower128(double a, int j) {
    const int quarters = j < 0 ? -j : j;
    __float128 x = 1;
    for (int i = 0; i < quarters / 4; ++i) x *= a;
    const __float128 root = SquareRoot128(a), fourth = SquareRoot128(root);
    const int f = quarters % 4;
    x *= f == 0 ? 1 : f == 1 ? fourth : f == 2 ? root : root * fourth;
    return j < 0 ? 1 / x : x;
}

class QuarterPowers : public WholePowers {};

}  // namespace

TEST_F(QuarterPowers, TheReferenceErrsWithinTheBoundTheProofRestsOn) {
    // The bound of whole_power.cpp, |R / X - 1| <= 1.13 |y| 2^-61 + 2^-61
    // for y = b ln a, with X = a^b in binary128, for exponents in quarters;
    // and how often the reference parts from the double nearest to X (where
    // a proof without its margin would give another double than the
    // reference).
    std::mt19937_64 rng(27012);
    double worst = 0;  // in units of (|y| + 1) 2^-64
    for (const double b : kQuarterForms) {
        int parted = 0;
        constexpr int kCount = 60000;
        for (int i = 0; i < kCount; ++i) {
            const double a = RandomBaseWithin(rng, b, 100);
            const long double r = std::exp(b * std::log(static_cast<long double>(a)));
            const __float128 x = QuarterPower128(a, static_cast<int>(b * 4));
            const double y = std::fabs(b * std::log(a));
            const double error = RelativeError(r, x);
            ASSERT_LE(error, 1.13 * y * 0x1p-61 + 0x1p-61) << std::hexfloat << a << " ^ " << b;
            worst = std::fmax(worst, error / ((y + 1) * 0x1p-64));
            parted += static_cast<double>(r) != static_cast<double>(x);
        }
        // About 1 % of these bases in the runs here.
        EXPECT_GT(parted, kCount / 10000) << b;
    }
    EXPECT_LT(worst, 8.0);
    RecordProperty("worst_error_in_y_plus_1_times_2_to_minus_64", std::to_string(worst));
}

TEST_F(QuarterPowers, OfFullSignificandsAgreeAndAreMostlyProved) {
    std::mt19937_64 rng(27013);
    const auto check = [&](double b, int count, double y) {
        int proved = 0;
        for (int i = 0; i < count; ++i) {
            const double a = RandomBaseWithin(rng, b, y);
            double out;
            proved += mathcomp::detail::TryQuarterPowerWithFma(a, static_cast<int>(b * 4), out);
            ExpectBitForBit(QuarterPowerWithFma, PowerReference, a, b, " ^ ");
            if (::testing::Test::HasFatalFailure()) break;
        }
        return proved;
    };
    for (const double b : kQuarterForms) {
        // Up to the proof's reach (|b ln a| to 100) and beyond it.
        EXPECT_GT(check(b, 300'000, 70), 300'000 / 2) << b;
        check(b, 20'000, 140);
        // Values near 1 (the users' 0.01 .. 100) are nearly always proved.
        const int near = 20'000;
        int nearProved = 0;
        for (int i = 0; i < near; ++i) {
            const double a = RandomDouble(rng, -7, 6);
            double out;
            nearProved += mathcomp::detail::TryQuarterPowerWithFma(a, static_cast<int>(b * 4), out);
            ExpectBitForBit(QuarterPowerWithFma, PowerReference, a, b, " ^ ");
            if (HasFatalFailure()) return;
        }
        if (std::fabs(b) <= 3.25) {
            EXPECT_GT(nearProved, near * 9 / 10) << b;
        }
        if (HasFatalFailure()) return;
    }
    for (int j = -64; j <= 64; ++j) {
        if (j != 0) check(j / 4.0, 10'000, 110);
        if (HasFatalFailure()) return;
    }
}

TEST_F(QuarterPowers, AgreeAtTheEdges) {
    // Bases the proof refuses (zero, negative, subnormal, infinite, NaN, too
    // far from 1 for the bound) and exponents it refuses, then for every j:
    // every power of two from the smallest subnormal to the largest double
    // and its neighbours (results from 0 and subnormal through to overflow),
    // the largest double, bases just above and below 1.
    double out;
    for (const auto& [a, j] : std::vector<std::pair<double, int>>{{0.0, 2},
                                                                  {-0.0, -2},
                                                                  {-1.5, 2},
                                                                  {-1.5, -1},
                                                                  {0x1p-1074, 2},
                                                                  {0x1.8p-1023, -1},
                                                                  {INFINITY, 2},
                                                                  {NAN, 3},
                                                                  {1.5, 0},
                                                                  {1.5, 65},
                                                                  {1.5, -65},
                                                                  {0x1p580, 1},
                                                                  {0x1p-580, -1},
                                                                  {0x1p160, -4}})
        EXPECT_FALSE(mathcomp::detail::TryQuarterPowerWithFma(a, j, out)) << a << " ^ " << j << "/4";
    std::mt19937_64 rng(27014);
    for (int j = -64; j <= 64; ++j) {
        if (j == 0) continue;
        const double b = j / 4.0;
        for (int e = -1074; e <= 1023; ++e) {
            const double a = std::ldexp(1.0, e);
            ExpectBitForBit(QuarterPowerWithFma, PowerReference, a, b, " ^ ");
            ExpectBitForBit(QuarterPowerWithFma, PowerReference, std::nextafter(a, 0.0), b, " ^ ");
            ExpectBitForBit(QuarterPowerWithFma, PowerReference, std::nextafter(a, INFINITY), b, " ^ ");
        }
        ExpectBitForBit(QuarterPowerWithFma, PowerReference, DBL_MAX, b, " ^ ");
        for (int i = 0; i < 2000; ++i) {
            const double a = 1 + std::ldexp(static_cast<double>(rng() >> 30), -52 + (i % 20));
            ExpectBitForBit(QuarterPowerWithFma, PowerReference, a, b, " ^ ");
            ExpectBitForBit(QuarterPowerWithFma, PowerReference, 1 / a, b, " ^ ");
        }
        if (HasFatalFailure()) return;
    }
}

TEST_F(QuarterPowers, PowerTakesTheReferenceUnderAnotherControlWord) {
    // Under another x87 word the reference rounds otherwise; under another
    // SSE rounding mode the roots and products do: Power must then take the
    // reference itself.
    std::mt19937_64 rng(27015);
    const auto checkAll = [&] {
        for (int i = 0; i < 5000; ++i) {
            const double b = kQuarterForms[static_cast<std::size_t>(i) % kQuarterForms.size()];
            ExpectBitForBit(mathcomp::detail::Power, PowerReference, RandomDouble(rng, -10, 10), b, " ^ ");
            if (HasFatalFailure()) return;
        }
    };
    for (const unsigned word : {0x2u, 0x0u, 0x7u, 0xBu}) {  // 53 and 24 bits; rounding down, up
        X87ControlBits control(word, 0xF);
        checkAll();
        if (HasFatalFailure()) return;
    }
    const unsigned saved = _mm_getcsr();
    for (const unsigned rounding : {0x2000u, 0x4000u, 0x6000u}) {  // down, up, toward zero
        _mm_setcsr((saved & ~0x6000u) | rounding);
        checkAll();
        _mm_setcsr(saved);
        if (HasFatalFailure()) return;
    }
}
