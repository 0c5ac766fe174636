// The native tier (native.h): an order's steps compiled to x86-64 code
// (x64_assembler.h), one function per order, taking the steps in the
// interpreter's order with the operand stack kept at compile time (each
// operand a register of its own).
//
// A step's result is the double operation, taken where its exact error proves
// it the extended result rounded to double, as the interpreter's proofs do
// (double_sum.h): the exact value v = r + e, and |e| below
// 2^E * (2^-53 - 2^-63) (2^E the power of two of r's binade) keeps the
// extended rounding of v off every midpoint between doubles, so the double
// rounding gives r; so does |e| of exactly half an ulp (v a midpoint, which
// the extended format holds: both ways round the tie to the even r). The
// errors: a sum's from 2Sum; a product's from an FMA, exact while r is at
// least 2^-968; a quotient's from the remainder a - q*b (an FMA, exact while
// q and b lie within 2^-480 .. 2^480) over |b|, compared as
// |a - q*b| < 2^E * 0x1.ff0p-54 * |b|, whose rounding stays below the band's
// (a quotient is never a tie). Where a proof fails (about one operation in a
// thousand with full-precision values) the run stops, and the interpreter
// takes the whole order again with its own proofs and references. Every
// other operator calls the interpreter's reference for it (a power the whole
// or quarter powers' proof first; x^2 .. x^4, x^0.5, x^1.5, x^2.5 and
// x^0.25 of a constant exponent take that proof written out, see Power);
// where that faults (it then returns NaN, which no operation gives) the run
// stops likewise, before the node is written.
//
// Where the processor has AVX-512, code without a call or a power is written
// in EVEX forms that name their rounding and suppress every exception, so
// that it hangs on none of MXCSR and the short entry does not read it (see
// Add and ReadChecked); other code is written in VEX forms and runs where
// the short entry found MXCSR the evaluator's.
//
// Constant subtrees are folded: a step whose operands are all constants that
// the order holds converted (or folded steps) stores the value its node got
// in the run just before compiling, so the code checks that each such
// constant still holds its converted value and stores the folded nodes'
// values without computing them.
#include "eval/native.h"

// -DMATHCOMP_REFERENCE_NATIVE (the reference preset) leaves the tier out.
#if defined(__x86_64__) && !defined(MATHCOMP_REFERENCE_NATIVE)

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "arith/double_product.h"
#include "arith/double_sum.h"
#include "arith/whole_power.h"
#include "eval/evaluation_order.h"
#include "eval/x64_assembler.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/var_list.h"
#include "operators.h"

namespace mathcomp::detail {
namespace {

using S = EvaluationStep;

// Orders longer than this stay with the interpreter: long sums have run
// loops of their own there, and code for them would cost more to make than
// it saves.
constexpr std::size_t kMostSteps = 512;


bool ProcessorTakesCode() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
}

bool ProcessorTakesEvex() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

// An operator without a proof here, as the interpreter takes it; NaN where
// it faults (the interpreter then meets the fault).
double Reference(double a, double b, std::uint32_t op) noexcept {
    try {
        return Apply(static_cast<Op>(op), a, b);
    } catch (...) {
        return std::numeric_limits<double>::quiet_NaN();
    }
}

// "^": the proofs of whole and quarter powers straight away, as the code runs
// only under the evaluator's environment (checked at the short entry) on a
// processor with FMA, which every other caller of Power has to check (each
// check a read of MXCSR, as long as the proof); else Power itself. The
// switches of the two proofs hold here too.
double NativePower(double a, double b, std::uint32_t) noexcept {
    double out;
    const double quarters = b * 4;  // exact: a power of two
    if (!(quarters >= -64 && quarters <= 64)) return Reference(a, b, static_cast<std::uint32_t>(Op::Power));
    const int j = static_cast<int>(quarters);
    if (j == quarters && j >= 8 && j % 4 == 0) {
#if !defined(MATHCOMP_REFERENCE_WHOLE_POWER)
        if (TryWholePowerWithFma(a, j / 4, out)) return out;
#endif
    } else if (j == quarters && j != 0) {
#if !defined(MATHCOMP_REFERENCE_QUARTER_POWER)
        if (TryQuarterPowerWithFma(a, j, out)) return out;
#endif
    }
    return Reference(a, b, static_cast<std::uint32_t>(Op::Power));
}

// Registers: r12 the lowest node (every node at a 32-bit
// offset from it), rax, rcx and rdx scratch; operand i of the stack in xmm i
// (kSlots of them, so orders deeper than that stay with the interpreter),
// the proofs' temporaries in xmm8 .. xmm15; a frame of kSlots doubles keeps
// the operands across a call. The code is written as the steps are read, in
// one pass: no register allocation, so a formula compiles in microseconds.
constexpr std::size_t kSlots = 8;
constexpr std::int32_t kFrame = 8 * kSlots;  // with r12 pushed, rsp stays aligned for calls

class Emitter {
public:
    Emitter(x64::Assembler& as, const EvaluationOrder& order, std::uintptr_t base, std::int32_t valueAt,
            std::int32_t validAt, bool evex)
        : as_(as),
          order_(order),
          base_(base),
          valueAt_(valueAt),
          validAt_(validAt),
          evex_(evex),
          abort_(as.NewLabel()),
          exit_(as.NewLabel()),
          data_(as.NewLabel()),
          constants_(as.NewLabel()),
          body_(as.NewLabel()) {
        as_.push(x64::r12);
        as_.sub_rsp(kFrame);
        as_.mov(x64::r12, std::uint64_t{base});
        if (evex_) {  // the constants' registers are loaded at the end (Finish)
            as_.jmp(constants_);
            as_.Bind(body_);
        }
    }

    // False where the step is not one the code takes.
    bool Step(const EvaluationStep& step) {
        switch (step.kind) {
            case S::AddSub:
            case S::Multiply:
            case S::Binary:
                if (stack_.size() < 2) return false;
                return Operate(step.kind, step);
            case S::AddSubVariable:
            case S::MultiplyVariable:
            case S::BinaryVariable:
            case S::AddSubVariableRun:
                if (stack_.empty() || !Read(*step.operand)) return false;
                return Operate(OperatorOf(step.kind, S::AddSubVariable), step);
            case S::AddSubConstant:
            case S::MultiplyConstant:
            case S::BinaryConstant:
                if (stack_.empty() || !Constant(*step.operand)) return false;
                return Operate(OperatorOf(step.kind, S::AddSubConstant), step);
            case S::AddSubGroup:
            case S::MultiplyGroup:
            case S::BinaryGroup:
                if (stack_.size() < 2) return false;
                StoreGroup(*step.operand);
                return Operate(OperatorOf(step.kind, S::AddSubGroup), step);
            case S::VariableTimesVariable:
            case S::VariableTimesConstant: {
                TExpressionNode& second = *order_.further[further_++];
                if (!Read(*step.operand)) return false;
                if (!(step.kind == S::VariableTimesVariable ? Read(second) : Constant(second))) return false;
                const std::size_t a = stack_.size() - 2;
                Load(a + 1);
                Product(a);
                stack_.pop_back();
                Store(*step.node, Slot(a));
                return true;
            }
            case S::TermVariable:
            case S::TermConstant:
            case S::TermConstantRun: {
                TExpressionNode& second = *order_.further[further_];
                TExpressionNode& product = *order_.further[further_ + 1];
                TExpressionNode& group = *order_.further[further_ + 2];
                further_ += 3;
                if (stack_.empty() || !Read(*step.operand)) return false;
                if (!(step.kind == S::TermVariable ? Read(second) : Constant(second))) return false;
                const std::size_t p = stack_.size() - 2;
                Load(p + 1);
                Product(p);
                stack_.pop_back();
                Store(product, Slot(p));
                if (&group != &product) Store(group, Slot(p));
                Load(p - 1);
                Sum(p - 1, step.op != 0);
                stack_.pop_back();
                Store(*step.node, Slot(p - 1));
                return true;
            }
            case S::Variable:
                return Read(*step.node);
            case S::Constant:
                return Constant(*step.node);
            case S::Group:
                if (stack_.empty()) return false;
                StoreGroup(*step.node);
                return true;
            case S::Other:
                return false;
        }
        return false;
    }

    // The end of the code: true after the last step, false from an abort;
    // then the constants the code reads.
    void Finish() {
        as_.mov32(x64::rax, 1);
        as_.Bind(exit_);
        as_.add_rsp(kFrame);
        as_.pop(x64::r12);
        as_.ret();
        as_.Bind(abort_);
        as_.xor32(x64::rax, x64::rax);
        as_.jmp(exit_);
        if (evex_) {
            as_.Bind(constants_);
            for (std::size_t i = 0; i < held_.size(); ++i)
                as_.evmovsd(x64::xmm(16 + static_cast<unsigned>(i)), Data(held_[i]));
            as_.jmp(body_);
        }
        as_.Align16();
        as_.Bind(data_);
        as_.Embed(data_words_.data(), data_words_.size() * sizeof(std::uint64_t));
    }

    bool Calls() const { return calls_; }
    // The code runs only where MXCSR is the evaluator's (NativeCode::sse).
    bool HangsOnMxcsr() const { return calls_ || !evex_ || offGrid_; }
    // Code with a power written out is faster in the VEX forms, read of MXCSR
    // and all: a power's dozen constants and its proof's length cost more in
    // the EVEX forms than the read (measured on the generated formulas with a
    // power: up to a fifth longer).
    bool BetterInVex() const { return powers_; }

private:
    // The arithmetic of the proofs. Without EVEX: the VEX instructions, whose
    // results and traps hang on MXCSR, so the code runs only where the short
    // entry found MXCSR the evaluator's. With EVEX (AVX-512): each rounding
    // names round to nearest and every exception is suppressed, a comparison
    // is one of bits, and a constant operand comes from a register (the
    // rounding forms take no memory operand); what is left of MXCSR,
    // denormals-are-zero and flush-to-zero, cannot touch operands on the grid
    // that ReadChecked keeps. So the short entry reads no MXCSR for it: that
    // read costs about as much as the rest of a short formula's evaluation.
    void Add(x64::Xmm d, x64::Xmm a, x64::Xmm b) { evex_ ? as_.evaddsd(d, a, b) : as_.vaddsd(d, a, b); }
    void Sub(x64::Xmm d, x64::Xmm a, x64::Xmm b) { evex_ ? as_.evsubsd(d, a, b) : as_.vsubsd(d, a, b); }
    void Mul(x64::Xmm d, x64::Xmm a, x64::Xmm b) { evex_ ? as_.evmulsd(d, a, b) : as_.vmulsd(d, a, b); }
    void Div(x64::Xmm d, x64::Xmm a, x64::Xmm b) { evex_ ? as_.evdivsd(d, a, b) : as_.vdivsd(d, a, b); }
    void Sqrt(x64::Xmm d, x64::Xmm a, x64::Xmm b) { evex_ ? as_.evsqrtsd(d, a, b) : as_.vsqrtsd(d, a, b); }
    void Min(x64::Xmm d, x64::Xmm a, x64::Xmm b) { evex_ ? as_.evminsd(d, a, b) : as_.vminsd(d, a, b); }
    void Max(x64::Xmm d, x64::Xmm a, x64::Xmm b) { evex_ ? as_.evmaxsd(d, a, b) : as_.vmaxsd(d, a, b); }
    void Ucomi(x64::Xmm a, x64::Xmm b) { evex_ ? as_.evucomisd(a, b) : as_.vucomisd(a, b); }
    void Fmsub231(x64::Xmm d, x64::Xmm a, x64::Xmm b) { evex_ ? as_.evfmsub231sd(d, a, b) : as_.vfmsub231sd(d, a, b); }
    void Fnmadd231(x64::Xmm d, x64::Xmm a, x64::Xmm b) {
        evex_ ? as_.evfnmadd231sd(d, a, b) : as_.vfnmadd231sd(d, a, b);
    }
    void Fnmadd213(x64::Xmm d, x64::Xmm a, x64::Xmm b) {
        evex_ ? as_.evfnmadd213sd(d, a, b) : as_.vfnmadd213sd(d, a, b);
    }
    void AddK(x64::Xmm d, x64::Xmm a, double k) { evex_ ? as_.evaddsd(d, a, K(k)) : as_.vaddsd(d, a, Data(k)); }
    void SubK(x64::Xmm d, x64::Xmm a, double k) { evex_ ? as_.evsubsd(d, a, K(k)) : as_.vsubsd(d, a, Data(k)); }
    void MulK(x64::Xmm d, x64::Xmm a, double k) { evex_ ? as_.evmulsd(d, a, K(k)) : as_.vmulsd(d, a, Data(k)); }
    void UcomiK(x64::Xmm a, double k) { evex_ ? as_.evucomisd(a, K(k)) : as_.vucomisd(a, Data(k)); }
    // d := all ones where a == b, for a and b never NaN and never of
    // opposite zeros (where the bits and the values agree).
    void EqMask(x64::Xmm d, x64::Xmm a, x64::Xmm b) { evex_ ? as_.vpcmpeqq(d, a, b) : as_.vcmpsd(d, a, b, 0); }
    // d := all ones where x is a zero of either sign.
    void ZeroMask(x64::Xmm d, x64::Xmm x) {
        if (!evex_) return as_.vcmpsd(d, x, Data(std::uint64_t{0}), 0);
        as_.vandpd(d, x, Data(std::uint64_t{0x7FFF'FFFF'FFFF'FFFF}));
        as_.vpcmpeqq(d, d, Data(std::uint64_t{0}));
    }
    // d := all ones where a >= k, for a positive or +0, never NaN, and k
    // positive (as signed integers, such doubles' bits order as they do).
    void AtLeastMask(x64::Xmm d, x64::Xmm a, double k) {
        if (!evex_) return as_.vcmpsd(d, a, Data(k), 13);
        as_.vpcmpgtq(d, a, Data(std::bit_cast<std::uint64_t>(k) - 1));
    }
    // band := 0 where most > k (most as a for AtLeastMask); most clobbered.
    void KeepAtMost(x64::Xmm band, x64::Xmm most, double k) {
        if (!evex_) {
            as_.vcmpsd(most, most, Data(k), 2);
            as_.vandpd(band, band, most);
            return;
        }
        as_.vpcmpgtq(most, most, Data(std::bit_cast<std::uint64_t>(k)));
        as_.vandnpd(band, most, band);
    }

    // A register that holds constant k: the first 15 constants in xmm16 ..
    // xmm30, loaded once before the first step (the code jumps to their loads
    // at its end and back, as they are known only then), the others in xmm31
    // at each use. (Code with a call, which clobbers them, is written in the
    // VEX forms.)
    x64::Xmm K(double k) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(k);
        for (std::size_t i = 0; i < held_.size(); ++i)
            if (held_[i] == bits) return x64::xmm(16 + static_cast<unsigned>(i));
        if (held_.size() < 15) {
            held_.push_back(bits);
            return x64::xmm(16 + static_cast<unsigned>(held_.size() - 1));
        }
        as_.evmovsd(x64::xmm(31), Data(bits));
        return x64::xmm(31);
    }

    // An operand read at run time (a variable's record, a constant leaf's
    // node) into slot, where its value is on the grid of 2^-1021 that keeps
    // every proof clear of subnormal numbers (zero, or at least 2^-969 in
    // magnitude, or infinite or NaN, which the proofs refuse); the run stops
    // elsewhere. With EVEX the code reads no MXCSR, and denormals-are-zero
    // and flush-to-zero act only on subnormal operands and results: a sum of
    // such operands is exact with every intermediate on the grid, and a
    // product, quotient or power whose result or error term is subnormal is
    // refused or proved as it would be without them (see the proofs).
    void ReadChecked(x64::Xmm slot, const x64::Mem& at) {
        as_.vmovsd(slot, at);
        if (!evex_) return;
        as_.mov(x64::rcx, at);
        as_.lea_twice(x64::rcx, x64::rcx);  // the bits without the sign
        as_.sub64(x64::rcx, 1);             // zero wraps round to the top
        as_.cmp(x64::rcx, Data(2 * std::bit_cast<std::uint64_t>(0x1p-969) - 1));
        as_.jb(abort_);
    }
    // Whether a value known when compiling lies on that grid: where one does
    // not, the code hangs on MXCSR (NativeCode::sse).
    static bool OnGrid(double value) { return value == 0 || !(std::fabs(value) < 0x1p-969); }

    // An operand: in its slot's register, or a value known when compiling (a
    // converted constant leaf, read from its node, or a folded step's result).
    struct Operand {
        bool known = false;
        double value = 0;
        TExpressionNode* leaf = nullptr;
        bool checked = false;  // the leaf's value checked against value
    };

    static S::Kind OperatorOf(S::Kind kind, S::Kind first) {
        if (kind == S::AddSubVariableRun) return S::AddSub;
        return static_cast<S::Kind>(kind - first);
    }
    static x64::Xmm Slot(std::size_t i) { return x64::xmm(static_cast<unsigned>(i)); }
    static x64::Xmm Temp(unsigned i) { return x64::xmm(8 + i); }

    x64::Mem ValueOf(const TExpressionNode& node) const {
        return x64::ptr(x64::r12, static_cast<std::int32_t>(Address(node) - base_) + valueAt_);
    }
    x64::Mem ValidOf(const TExpressionNode& node) const {
        return x64::ptr(x64::r12, static_cast<std::int32_t>(Address(node) - base_) + validAt_);
    }
    static std::uintptr_t Address(const TExpressionNode& node) { return reinterpret_cast<std::uintptr_t>(&node); }

    // A constant of the code: two copies of bits, for the packed operations.
    x64::Mem Data(std::uint64_t bits) {
        for (std::size_t i = 0; i < data_words_.size(); i += 2)
            if (data_words_[i] == bits) return x64::ptr(data_, static_cast<std::int32_t>(8 * i));
        data_words_.push_back(bits);
        data_words_.push_back(bits);
        return x64::ptr(data_, static_cast<std::int32_t>(8 * (data_words_.size() - 2)));
    }
    x64::Mem Data(double value) { return Data(std::bit_cast<std::uint64_t>(value)); }

    void Store(TExpressionNode& node, x64::Xmm value) {
        as_.vmovsd(ValueOf(node), value);
        as_.mov_byte(ValidOf(node), 1);
    }
    void StoreKnown(TExpressionNode& node, double value) {
        as_.mov(x64::rax, std::bit_cast<std::uint64_t>(value));
        as_.mov(ValueOf(node), x64::rax);
        as_.mov_byte(ValidOf(node), 1);
    }

    // A bound variable's own step: its record's value in a new slot, also
    // in its node. The record's address is part of the code (see
    // NativeCode::stamp), so the value is one load away.
    bool Read(TExpressionNode& node) {
        const TVariableRecord* record = order_.records[record_++];
        if (stack_.size() >= kSlots || !record) return false;
        const x64::Xmm slot = Slot(stack_.size());
        as_.mov(x64::rax, reinterpret_cast<std::uintptr_t>(record));
        const x64::Mem value = x64::ptr(x64::rax, RecordValueAt());
        // A record's value is checked once: the code runs straight through
        // and nothing it calls writes a record.
        if (std::find(checked_.begin(), checked_.end(), record) == checked_.end()) {
            ReadChecked(slot, value);
            checked_.push_back(record);
        } else {
            as_.vmovsd(slot, value);
        }
        Store(node, slot);
        stack_.push_back(Operand{});
        return true;
    }
    static std::int32_t RecordValueAt() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
        return static_cast<std::int32_t>(offsetof(TVariableRecord, Value));
#pragma GCC diagnostic pop
    }

    // A converted constant, known: the run ends where it is no longer
    // converted (the interpreter converts it).
    bool Constant(TExpressionNode& node) {
        if (stack_.size() >= kSlots || !node.Valid) return false;
        as_.cmp_byte(ValidOf(node), 0);
        as_.je(abort_);
        stack_.push_back(Operand{true, node.Value, &node, false});
        return true;
    }
    // A known operand's value is used as known only once its leaf is checked.
    void Check(Operand& operand) {
        if (!operand.leaf || operand.checked) return;
        as_.mov(x64::rax, ValueOf(*operand.leaf));
        as_.mov(x64::rcx, std::bit_cast<std::uint64_t>(operand.value));
        as_.cmp(x64::rax, x64::rcx);
        as_.jne(abort_);
        operand.checked = true;
    }
    // Operand i into its slot: a constant leaf read from its node, as the
    // interpreter reads it; a folded value from the code's constants.
    void Load(std::size_t i) {
        Operand& operand = stack_[i];
        if (!operand.known) return;
        if (!OnGrid(operand.value)) offGrid_ = true;
        if (operand.leaf && !offGrid_)
            ReadChecked(Slot(i), ValueOf(*operand.leaf));
        else if (operand.leaf)
            as_.vmovsd(Slot(i), ValueOf(*operand.leaf));
        else
            as_.vmovsd(Slot(i), Data(operand.value));
        operand = Operand{};
    }

    void StoreGroup(TExpressionNode& group) {
        Operand& top = stack_.back();
        if (top.known) {
            Check(top);
            StoreKnown(group, top.value);
        } else {
            Store(group, Slot(stack_.size() - 1));
        }
    }

    // The top two operands' operator step of kind AddSub, Multiply or Binary
    // (op as the step's): the result in the lower one's slot and the node.
    bool Operate(S::Kind kind, const EvaluationStep& step) {
        TExpressionNode& node = *step.node;
        const std::size_t a = stack_.size() - 2;
        if (stack_[a].known && stack_[a + 1].known && node.Valid) {
            Check(stack_[a]);
            Check(stack_[a + 1]);
            stack_.pop_back();
            stack_[a] = Operand{true, node.Value, nullptr, true};
            StoreKnown(node, node.Value);
            return true;
        }
        if (kind == S::Binary && step.op == static_cast<std::uint8_t>(Op::Power) && !stack_[a].known &&
            stack_[a + 1].known && WrittenOut(stack_[a + 1].value)) {
            Check(stack_[a + 1]);
            Power(a, static_cast<int>(stack_[a + 1].value * 4));
            stack_.pop_back();
            Store(node, Slot(a));
            return true;
        }
        Load(a);
        Load(a + 1);
        if (kind == S::AddSub)
            Sum(a, step.op != 0);
        else if (kind == S::Multiply)
            Product(a);
        else if (step.op == static_cast<std::uint8_t>(Op::Divide))
            Quotient(a);
        else
            Call(a, step.op, step.op == static_cast<std::uint8_t>(Op::Power) ? &NativePower : &Reference);
        stack_.pop_back();
        Store(node, Slot(a));
        return true;
    }

    // The band test of a result with exact error |e| (in e) and the power of
    // two of its binade (in band): proved where |e| is below the band, or
    // where the exact value lies on the midpoint itself (|e| half an ulp: the
    // extended format holds it exactly, and both ways round the tie to the
    // even result). Ties are common: two sums in three of full-precision
    // operands of one binade are exact or ties, and so are a quarter of the
    // products with a constant of three significant bits. Clobbers temp 0;
    // the run stops where the proof fails (about one operation in a thousand
    // with full-precision values), for the interpreter to take the order.
    void Band(x64::Xmm band, x64::Xmm e, const x64::Xmm* least = nullptr) {
        const x64::Xmm tie = Temp(0);
        MulK(tie, band, 0x1p-53);
        MulK(band, band, 0x1.ff8p-54);
        EqMask(tie, e, tie);
        as_.vandpd(tie, tie, Data(std::uint64_t{0x7FF0'0000'0000'0000}));
        Max(band, band, tie);
        if (least) as_.vandpd(band, band, *least);
        Ucomi(band, e);
        as_.jbe(abort_);
    }

    // Slot a := slot a +- slot a+1, by 2Sum. (A zero or subnormal sum has a
    // zero power: e is then 0, the sum exact, which the tie test proves.)
    void Sum(std::size_t a, bool minus) {
        const x64::Xmm x = Slot(a), s = Temp(2), bv = Temp(3), t = Temp(4), band = Temp(5);
        const x64::Xmm b = Temp(1);
        if (minus)
            as_.vxorpd(b, Slot(a + 1), Data(std::uint64_t{0x8000'0000'0000'0000}));
        else
            as_.vmovapd(b, Slot(a + 1));
        Add(s, x, b);
        Sub(bv, s, x);
        Sub(t, s, bv);
        Sub(t, x, t);
        Sub(bv, b, bv);
        Add(t, t, bv);  // e
        as_.vandpd(t, t, Data(std::uint64_t{0x7FFF'FFFF'FFFF'FFFF}));
        as_.vandpd(band, s, Data(std::uint64_t{0x7FF0'0000'0000'0000}));
        Band(band, t);
        as_.vmovapd(x, s);
    }

    // Slot a := slot a * slot a+1; the error from an FMA, exact while the
    // product is at least 2^-968 or an operand is zero (then the product is a
    // zero of the operands' signs, e is 0 and the tie test proves it, or it
    // is NaN and stops; without this a zero operand, common in users' values
    // and constants, would stop every run and cost the code and the
    // interpreter both).
    void Product(std::size_t a) {
        const x64::Xmm x = Slot(a), y = Slot(a + 1), p = Temp(1), e = Temp(2), band = Temp(3), large = Temp(4),
                       zero = Temp(5);
        Mul(p, x, y);
        as_.vmovapd(e, p);
        Fmsub231(e, x, y);
        as_.vandpd(e, e, Data(std::uint64_t{0x7FFF'FFFF'FFFF'FFFF}));
        as_.vandpd(band, p, Data(std::uint64_t{0x7FF0'0000'0000'0000}));
        AtLeastMask(large, band, 0x1p-968);
        ZeroMask(zero, x);
        as_.vorpd(large, large, zero);
        ZeroMask(zero, y);
        as_.vorpd(large, large, zero);
        Band(band, e, &large);
        as_.vmovapd(x, p);
    }

    // Slot a := slot a / slot a+1; the error from the remainder a - q*b (an
    // FMA), exact while q and b lie within 2^-480 .. 2^480, or a is zero (q
    // then a zero of the operands' signs with no remainder, or, for b zero,
    // infinite or NaN, a NaN remainder that stops).
    void Quotient(std::size_t a) {
        const x64::Xmm x = Slot(a), y = Slot(a + 1), q = Temp(1), r = Temp(2), size = Temp(3), band = Temp(4),
                       least = Temp(5), most = Temp(6), zero = Temp(7);
        Div(q, x, y);
        as_.vmovapd(r, q);
        Fnmadd213(r, y, x);  // a - q*b
        as_.vandpd(r, r, Data(std::uint64_t{0x7FFF'FFFF'FFFF'FFFF}));
        as_.vandpd(size, y, Data(std::uint64_t{0x7FFF'FFFF'FFFF'FFFF}));
        as_.vandpd(band, q, Data(std::uint64_t{0x7FF0'0000'0000'0000}));
        Min(least, band, size);  // NaN where |b| is
        Max(most, band, size);
        MulK(band, band, 0x1.ff0p-54);
        Mul(band, band, size);
        AtLeastMask(least, least, 0x1p-480);
        as_.vandpd(band, band, least);
        KeepAtMost(band, most, 0x1p480);
        ZeroMask(zero, x);
        as_.vandpd(zero, zero, Data(std::uint64_t{0x7FF0'0000'0000'0000}));
        Max(band, band, zero);  // infinite for a zero a; neither is NaN
        Ucomi(band, r);
        as_.jbe(abort_);
        as_.vmovapd(x, q);
    }

    // The constant exponents whose power is written out below rather than
    // called: those users write most (the others call NativePower). Each
    // under its proof's switch.
    static bool WrittenOut(double b) {
#if !defined(MATHCOMP_REFERENCE_WHOLE_POWER)
        if (b == 2 || b == 3 || b == 4) return true;
#endif
#if !defined(MATHCOMP_REFERENCE_QUARTER_POWER)
        if (b == 0.5 || b == 1.5 || b == 2.5 || b == 0.25) return true;
#endif
        return false;
    }

    // Slot a := slot a ^ (j / 4) for j of a WrittenOut exponent, without a
    // call: the proofs of arith/whole_power.cpp (TryWholePowerWithFma for
    // x^2 .. x^4, TryQuarterPowerWithFma for the quarters: BoundOfLog, the
    // exact power as h + l from WholePowerOf, SquareRoot and Times, then
    // NearestIfProved) operation for operation, so their argument holds as
    // written there. Where the source adds a term that is exactly zero here
    // (the low part of a double operand), it is left out: that changes at
    // most the sign of a zero l, which neither h nor the interval test sees.
    // Every refusal stops the run.
    void Power(std::size_t a, int j) {
        powers_ = true;
        const x64::Xmm x = Slot(a), y = Temp(0), h = Temp(1), l = Temp(2), next = Temp(3), t = Temp(4), u = Temp(5),
                       half = Temp(6), below = Temp(7);
        const int n = j / 4, f = j % 4;
        // Y, the bound of |b ln a|, from the exponent and the significand.
        as_.vmovq(x64::rax, x);
        as_.mov(x64::rcx, x64::rax);
        as_.shr(x64::rcx, 52);  // with the sign bit: a negative a is above 0x7FE
        as_.sub32(x64::rcx, 1);
        as_.cmp32(x64::rcx, 0x7FD);
        as_.ja(abort_);  // zero or subnormal (biased 0), negative, infinite or NaN
        as_.sub32(x64::rcx, 1022);
        as_.vxorpd(y, y, y);
        as_.vcvtsi2sd(y, y, x64::rcx);  // biased - 1023
        as_.mov(x64::rdx, std::uint64_t{0x800F'FFFF'FFFF'FFFF});
        as_.and_(x64::rax, x64::rdx);
        as_.mov(x64::rdx, std::uint64_t{0x3FF0'0000'0000'0000});
        as_.or_(x64::rax, x64::rdx);
        as_.vmovq(t, x64::rax);  // m
        SubK(t, t, 1.0);
        Add(y, y, t);
        as_.vandpd(y, y, Data(std::uint64_t{0x7FFF'FFFF'FFFF'FFFF}));
        AddK(y, y, 0.09);
        MulK(y, y, (f == 0 ? static_cast<double>(n) : j * 0.25) * 0.6932);
        UcomiK(y, 100.0);
        as_.ja(abort_);
        as_.jp(abort_);
        if (f == 0) {
            // a^n as h + l (WholePowerOf).
            Mul(h, x, x);
            as_.vmovapd(l, h);
            Fmsub231(l, x, x);
            for (int i = 2; i < n; ++i) {
                Mul(next, h, x);
                as_.vmovapd(t, next);
                Fmsub231(t, h, x);
                Mul(u, l, x);
                Add(l, t, u);
                as_.vmovapd(h, next);
            }
        } else if (f == 1 && n == 0) {
            // The fourth root: the square root of the square root.
            SquareRoot(next, t, x, nullptr, u, half);
            SquareRoot(h, l, next, &t, u, half);
        } else if (f == 2 && n == 0) {
            SquareRoot(h, l, x, nullptr, u, half);
        } else if (f == 2 && n == 1) {
            // a times the root (Times with a low part of zero).
            SquareRoot(next, t, x, nullptr, u, half);
            Mul(h, x, next);
            as_.vmovapd(l, h);
            Fmsub231(l, x, next);  // a * root - h
            Mul(u, x, t);
            Add(l, l, u);
        } else {  // f == 2 && n == 2: a^2 times the root
            SquareRoot(next, t, x, nullptr, u, half);
            Mul(below, x, x);  // a^2 as below + l
            as_.vmovapd(l, below);
            Fmsub231(l, x, x);
            Mul(h, below, next);
            Mul(u, below, t);   // the cross terms
            Mul(half, l, next);
            Add(u, u, half);
            as_.vmovapd(l, h);
            Fmsub231(l, below, next);  // a^2 * root - h
            Add(l, l, u);
        }
        // NearestIfProved: renormalised (Fast2Sum), then the interval test.
        const x64::Xmm sum = next, power = u, rho = y, mask = h;
        Add(sum, h, l);
        Sub(t, sum, h);
        Sub(l, l, t);
        as_.vandpd(power, sum, Data(std::uint64_t{0x7FF0'0000'0000'0000}));
        UcomiK(power, 0x1p-960);
        as_.jb(abort_);  // also NaN
        UcomiK(power, 0x1p1000);
        as_.ja(abort_);
        AddK(rho, y, 1.0);
        MulK(rho, rho, 0x1.4p-61);
        MulK(t, sum, 1 + 0x1p-52);
        Mul(rho, rho, t);
        MulK(half, power, 0x1p-53);
        MulK(half, half, 1 - 0x1p-10);
        MulK(below, half, 0.5);
        EqMask(mask, sum, power);  // h == power: half / 2, else half
        as_.vandpd(below, below, mask);
        as_.vandnpd(mask, mask, half);
        as_.vorpd(below, below, mask);
        Add(t, l, rho);
        Ucomi(half, t);
        as_.jbe(abort_);
        Sub(t, rho, l);
        Ucomi(below, t);
        as_.jbe(abort_);
        as_.vmovapd(x, sum);
    }

    // s + l := the square root of in + low (low none: a double), as
    // SquareRoot in arith/whole_power.cpp: s the correctly rounded root, l =
    // (in - s^2 (exact by the fma) + low) / (s + s). d and twice are
    // clobbered; s, l, d and twice are distinct from in and low.
    void SquareRoot(x64::Xmm s, x64::Xmm l, x64::Xmm in, const x64::Xmm* low, x64::Xmm d, x64::Xmm twice) {
        Sqrt(s, in, in);
        as_.vmovapd(d, in);
        Fnmadd231(d, s, s);  // in - s*s
        if (low) Add(d, d, *low);
        Add(twice, s, s);
        Div(l, d, twice);
    }

    // Slot a := reference(slot a, slot a+1, op); the slots below kept in the
    // frame across the call; NaN (a fault) stops the run.
    void Call(std::size_t a, std::uint32_t op, double (*reference)(double, double, std::uint32_t)) {
        calls_ = true;
        for (std::size_t i = 0; i < a; ++i)
            as_.vmovsd(x64::ptr(x64::rsp, static_cast<std::int32_t>(8 * i)), Slot(i));
        if (a != 0) {
            as_.vmovapd(x64::xmm(0), Slot(a));
            as_.vmovapd(x64::xmm(1), Slot(a + 1));
        }
        as_.mov32(x64::rdi, op);
        as_.mov(x64::rax, reinterpret_cast<std::uintptr_t>(reference));
        as_.call(x64::rax);
        as_.vmovapd(Temp(0), x64::xmm(0));
        Ucomi(Temp(0), Temp(0));
        as_.jp(abort_);
        for (std::size_t i = 0; i < a; ++i)
            as_.vmovsd(Slot(i), x64::ptr(x64::rsp, static_cast<std::int32_t>(8 * i)));
        as_.vmovapd(Slot(a), Temp(0));
    }

    x64::Assembler& as_;
    const EvaluationOrder& order_;
    const std::uintptr_t base_;
    const std::int32_t valueAt_, validAt_;
    const bool evex_;
    const x64::Label abort_, exit_, data_, constants_, body_;
    std::vector<std::uint64_t> data_words_;
    std::vector<std::uint64_t> held_;  // the constants in xmm16 ..
    std::vector<Operand> stack_;
    std::size_t record_ = 0, further_ = 0;
    bool calls_ = false;
    bool offGrid_ = false;  // a value known when compiling lies off the grid (ReadChecked)
    bool powers_ = false;   // a power written out (Power)
    std::vector<const TVariableRecord*> checked_;  // records whose value the code has checked
};

// The nodes of the order's steps lie within 2^31 bytes, so that one base
// register and 32-bit offsets reach them all; the lowest address, or 0.
std::uintptr_t Base(const EvaluationOrder& order) {
    std::uintptr_t low = UINTPTR_MAX, high = 0;
    auto take = [&](const TExpressionNode* node) {
        if (!node) return;
        const auto at = reinterpret_cast<std::uintptr_t>(node);
        low = std::min(low, at);
        high = std::max(high, at);
    };
    for (const EvaluationStep& step : order.steps) {
        take(step.node);
        take(step.operand);
    }
    for (const TExpressionNode* node : order.further) take(node);
    if (low == UINTPTR_MAX || high - low > (std::uintptr_t{1} << 30)) return 0;
    return low;
}

}  // namespace

void NativeCode::Release() noexcept {
    ReleaseCode(place);
    run = nullptr;
}

bool NativeTierAvailable() noexcept {
    static const bool takes = ProcessorTakesCode();
    return takes;
}

bool NativeTakesEvex() noexcept {
    static const bool here = ProcessorTakesEvex();
    return here && g_nativeEvex.load(std::memory_order_relaxed);
}

bool CompileNative(EvaluationOrder& order) noexcept {
    if (!NativeTierAvailable() || order.native.run || !order.quiet || order.boundStamp == 0 || order.steps.empty() || order.steps.size() > kMostSteps)
        return false;
    try {
        const std::uintptr_t base = Base(order);
        if (base == 0) return false;
        const TExpressionNode& any = *order.steps[0].node;
        const auto at = [&](const void* field) {
            return static_cast<std::int32_t>(reinterpret_cast<const char*>(field) -
                                             reinterpret_cast<const char*>(&any));
        };
        // Code that hangs on MXCSR all the same (it calls a reference, or
        // reads a constant off the grid), or that is better in the VEX forms,
        // is written again in those.
        x64::Assembler as;
        bool mxcsr = false, calls = false;
        for (const bool evex : {true, false}) {
            if (evex && !NativeTakesEvex()) continue;
            as = x64::Assembler();
            Emitter emit(as, order, base, at(&any.Value), at(&any.Valid), evex);
            for (const EvaluationStep& step : order.steps)
                if (!emit.Step(step)) return false;
            emit.Finish();
            mxcsr = emit.HangsOnMxcsr();
            calls = emit.Calls();
            if (!mxcsr && !emit.BetterInVex()) break;
        }
        if (!as.Finish()) return false;
        const CodePlace place = InstallCode(as.Code());
        if (!place.entry) return false;
        order.native.place = place;
        const NativeRun run = reinterpret_cast<NativeRun>(const_cast<void*>(place.entry));
        order.native.stamp = order.boundStamp;
        order.native.run = run;
        order.native.x87 = calls;
        order.native.sse = mxcsr;
        return true;
    } catch (...) {  // out of memory: the interpreter keeps the order
        return false;
    }
}

}  // namespace mathcomp::detail

#else  // every order stays with the interpreter

namespace mathcomp::detail {
void NativeCode::Release() noexcept {}
bool CompileNative(EvaluationOrder&) noexcept { return false; }
bool NativeTierAvailable() noexcept { return false; }
bool NativeTakesEvex() noexcept { return false; }
}  // namespace mathcomp::detail

#endif
