// The native tier (native.h): an order's steps compiled with asmjit, one
// function per order, taking the steps in the interpreter's order with the
// operand stack kept at compile time (each operand a register of its own).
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
// other operator calls the interpreter's reference for it; where that faults
// (it then returns NaN, which no operation gives) the run stops likewise,
// before the node is written.
//
// Constant subtrees are folded: a step whose operands are all constants that
// the order holds converted (or folded steps) stores the value its node got
// in the run just before compiling, so the code checks that each such
// constant still holds its converted value and stores the folded nodes'
// values without computing them.
#include "eval/native.h"

// -DMATHCOMP_REFERENCE_NATIVE (the reference preset) leaves the tier out as
// a build without asmjit does.
#if defined(MATHCOMP_NATIVE_TIER) && !defined(MATHCOMP_REFERENCE_NATIVE)
#include <asmjit/x86.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "arith/double_product.h"
#include "arith/double_sum.h"
#include "arith/whole_power.h"
#include "eval/evaluation_order.h"
#include "mathcomp/expression_tree.h"
#include "mathcomp/var_list.h"
#include "operators.h"

namespace mathcomp::detail {
namespace {

namespace aj = asmjit;
namespace x86 = asmjit::x86;
using S = EvaluationStep;

// Orders longer than this stay with the interpreter: long sums have run
// loops of their own there, and code for them would cost more to make than
// it saves.
constexpr std::size_t kMostSteps = 512;

// Never destroyed: an order may be released after the static objects.
aj::JitRuntime& Runtime() {
    static aj::JitRuntime* const runtime = new aj::JitRuntime();
    return *runtime;
}

bool ProcessorTakesCode() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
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

// "^": the whole power's proof straight away, as the code runs only under
// the evaluator's environment (checked at the short entry) on a processor
// with FMA, which every caller of Power has to check; else Power itself.
double NativePower(double a, double b, std::uint32_t) noexcept {
    double out;
    if (b >= 2 && b <= 16 && static_cast<int>(b) == b && TryWholePowerWithFma(a, static_cast<int>(b), out))
        return out;
    return Reference(a, b, static_cast<std::uint32_t>(Op::Power));
}

// Records the first error of the code holder; the compile is then dropped.
class Failed : public aj::ErrorHandler {
public:
    void handleError(aj::Error, const char*, aj::BaseEmitter*) override { failed = true; }
    bool failed = false;
};

class Emitter {
public:
    Emitter(x86::Compiler& cc, const EvaluationOrder& order, x86::Gp records, std::uintptr_t base,
            std::int32_t valueAt, std::int32_t validAt)
        : cc_(cc),
          order_(order),
          records_(records),
          nodes_(cc.newUIntPtr("nodes")),
          base_(base),
          valueAt_(valueAt),
          validAt_(validAt),
          abort_(cc.newLabel()) {
        cc_.mov(nodes_, aj::imm(base));
        auto pair = [&](std::uint64_t bits) {
            const std::uint64_t both[2] = {bits, bits};
            return cc_.newConst(aj::ConstPoolScope::kLocal, both, sizeof both);
        };
        magnitude_ = pair(0x7FFF'FFFF'FFFF'FFFFu);
        sign_ = pair(0x8000'0000'0000'0000u);
        exponent_ = pair(0x7FF0'0000'0000'0000u);
        band_ = cc_.newDoubleConst(aj::ConstPoolScope::kLocal, 0x1.ff8p-54);
        quotientBand_ = cc_.newDoubleConst(aj::ConstPoolScope::kLocal, 0x1.ff0p-54);
        half_ = cc_.newDoubleConst(aj::ConstPoolScope::kLocal, 0x1p-53);
        infinity_ = pair(0x7FF0'0000'0000'0000u);
        productLeast_ = cc_.newDoubleConst(aj::ConstPoolScope::kLocal, 0x1p-968);
        quotientLeast_ = cc_.newDoubleConst(aj::ConstPoolScope::kLocal, 0x1p-480);
        quotientMost_ = cc_.newDoubleConst(aj::ConstPoolScope::kLocal, 0x1p480);
    }

    // False where the step is not one the code takes.
    bool Step(const EvaluationStep& step) {
        switch (step.kind) {
            case S::AddSub:
            case S::Multiply:
            case S::Binary: {
                if (stack_.size() < 2) return false;
                Operand b = Pop();
                Operand a = Pop();
                Push(Operate(step.kind, step, a, b));
                return true;
            }
            case S::AddSubVariable:
            case S::MultiplyVariable:
            case S::BinaryVariable:
            case S::AddSubVariableRun: {
                if (stack_.empty()) return false;
                Operand b = Read(*step.operand);
                Operand a = Pop();
                Push(Operate(OperatorOf(step.kind, S::AddSubVariable), step, a, b));
                return true;
            }
            case S::AddSubConstant:
            case S::MultiplyConstant:
            case S::BinaryConstant: {
                if (stack_.empty() || !step.operand->Valid) return false;
                Operand b = Constant(*step.operand);
                Operand a = Pop();
                Push(Operate(OperatorOf(step.kind, S::AddSubConstant), step, a, b));
                return true;
            }
            case S::AddSubGroup:
            case S::MultiplyGroup:
            case S::BinaryGroup: {
                if (stack_.size() < 2) return false;
                StoreGroup(*step.operand, stack_.back());
                Operand b = Pop();
                Operand a = Pop();
                Push(Operate(OperatorOf(step.kind, S::AddSubGroup), step, a, b));
                return true;
            }
            case S::VariableTimesVariable:
            case S::VariableTimesConstant: {
                TExpressionNode& second = *order_.further[further_++];
                const bool variable = step.kind == S::VariableTimesVariable;
                if (!variable && !second.Valid) return false;
                Operand a = Read(*step.operand);
                Operand b = variable ? Read(second) : Constant(second);
                Operand p{Product(Reg(a), Reg(b))};
                Store(*step.node, p.reg);
                Push(p);
                return true;
            }
            case S::TermVariable:
            case S::TermConstant:
            case S::TermConstantRun: {
                TExpressionNode& second = *order_.further[further_];
                TExpressionNode& product = *order_.further[further_ + 1];
                TExpressionNode& group = *order_.further[further_ + 2];
                further_ += 3;
                const bool variable = step.kind == S::TermVariable;
                if (stack_.empty() || (!variable && !second.Valid)) return false;
                Operand a = Read(*step.operand);
                Operand b = variable ? Read(second) : Constant(second);
                const x86::Xmm p = Product(Reg(a), Reg(b));
                Store(product, p);
                Store(group, p);
                Operand tos = Pop();
                Operand r{Sum(Reg(tos), p, step.op != 0)};
                Store(*step.node, r.reg);
                Push(r);
                return true;
            }
            case S::Variable:
                Push(Read(*step.node));
                return true;
            case S::Constant:
                if (!step.node->Valid) return false;
                Push(Constant(*step.node));
                return true;
            case S::Group:
                if (stack_.empty()) return false;
                StoreGroup(*step.node, stack_.back());
                return true;
            case S::Other:
                return false;
        }
        return false;
    }

    // The end of the code: true after the last step, false from an abort.
    void Finish() {
        const x86::Gp done = cc_.newUInt32("done");
        cc_.mov(done, 1);
        cc_.ret(done);
        cc_.bind(abort_);
        const x86::Gp stop = cc_.newUInt32("stop");
        cc_.xor_(stop, stop);
        cc_.ret(stop);
    }

private:
    // An operand: a register, or a value known when compiling (a converted
    // constant, leaf, or a folded step's result).
    struct Operand {
        x86::Xmm reg{};
        bool known = false;
        double value = 0;
        TExpressionNode* leaf = nullptr;  // a known constant leaf, read from its node
        bool checked = false;             // its node's value checked against value
    };

    static S::Kind OperatorOf(S::Kind kind, S::Kind first) {
        if (kind == S::AddSubVariableRun) return S::AddSub;
        return static_cast<S::Kind>(kind - first);
    }

    Operand Pop() {
        Operand top = stack_.back();
        stack_.pop_back();
        return top;
    }
    void Push(const Operand& operand) { stack_.push_back(operand); }

    x86::Mem ValueOf(const TExpressionNode& node) const {
        return x86::qword_ptr(nodes_, static_cast<std::int32_t>(Address(node) - base_) + valueAt_);
    }
    x86::Mem ValidOf(const TExpressionNode& node) const {
        return x86::byte_ptr(nodes_, static_cast<std::int32_t>(Address(node) - base_) + validAt_);
    }
    static std::uintptr_t Address(const TExpressionNode& node) { return reinterpret_cast<std::uintptr_t>(&node); }

    void Store(TExpressionNode& node, const x86::Xmm& value) {
        cc_.vmovsd(ValueOf(node), value);
        cc_.mov(ValidOf(node), 1);
    }
    void StoreKnown(TExpressionNode& node, double value) {
        const x86::Gp bits = cc_.newUInt64();
        cc_.mov(bits, aj::imm(std::bit_cast<std::uint64_t>(value)));
        cc_.mov(ValueOf(node), bits);
        cc_.mov(ValidOf(node), 1);
    }

    // A bound variable's own step: its record's value, also in its node.
    Operand Read(TExpressionNode& node) {
        const x86::Gp record = cc_.newUIntPtr();
        cc_.mov(record, x86::qword_ptr(records_, static_cast<std::int32_t>(record_++ * sizeof(void*))));
        Operand read{cc_.newXmmSd()};
        cc_.vmovsd(read.reg, x86::qword_ptr(record, RecordValueAt()));
        Store(node, read.reg);
        return read;
    }
    static std::int32_t RecordValueAt() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
        return static_cast<std::int32_t>(offsetof(TVariableRecord, Value));
#pragma GCC diagnostic pop
    }

    // A converted constant: the run ends where it is no longer converted (the
    // interpreter converts it).
    Operand Constant(TExpressionNode& node) {
        cc_.cmp(ValidOf(node), 0);
        cc_.je(abort_);
        Operand constant;
        constant.known = true;
        constant.value = node.Value;
        constant.leaf = &node;
        return constant;
    }
    // A known operand's value is used as known only once its leaf is checked.
    void Check(Operand& operand) {
        if (!operand.leaf || operand.checked) return;
        const x86::Gp held = cc_.newUInt64(), bits = cc_.newUInt64();
        cc_.mov(held, ValueOf(*operand.leaf));
        cc_.mov(bits, aj::imm(std::bit_cast<std::uint64_t>(operand.value)));
        cc_.cmp(held, bits);
        cc_.jne(abort_);
        operand.checked = true;
    }
    // An operand in a register: a constant leaf read from its node, as the
    // interpreter reads it; a folded value from the code's constants.
    x86::Xmm Reg(Operand& operand) {
        if (!operand.known) return operand.reg;
        const x86::Xmm reg = cc_.newXmmSd();
        if (operand.leaf)
            cc_.vmovsd(reg, ValueOf(*operand.leaf));
        else
            cc_.vmovsd(reg, cc_.newDoubleConst(aj::ConstPoolScope::kLocal, operand.value));
        return reg;
    }

    void StoreGroup(TExpressionNode& group, Operand& top) {
        if (top.known) {
            Check(top);
            StoreKnown(group, top.value);
        } else {
            Store(group, top.reg);
        }
    }

    // An operator step of kind AddSub, Multiply or Binary (op as the step's),
    // its result stored in the step's node.
    Operand Operate(S::Kind kind, const EvaluationStep& step, Operand& a, Operand& b) {
        TExpressionNode& node = *step.node;
        if (a.known && b.known && node.Valid) {
            Check(a);
            Check(b);
            Operand folded;
            folded.known = true;
            folded.value = node.Value;
            StoreKnown(node, folded.value);
            return folded;
        }
        const x86::Xmm x = Reg(a), y = Reg(b);
        Operand r;
        if (kind == S::AddSub)
            r.reg = Sum(x, y, step.op != 0);
        else if (kind == S::Multiply)
            r.reg = Product(x, y);
        else if (step.op == static_cast<std::uint8_t>(Op::Divide))
            r.reg = Quotient(x, y);
        else if (step.op == static_cast<std::uint8_t>(Op::Power))
            r.reg = Call(x, y, step.op, &NativePower);
        else
            r.reg = Call(x, y, step.op, &Reference);
        Store(node, r.reg);
        return r;
    }

    // Where the proof failed (the flags of a compare of the band with |e|,
    // above: proved) the run stops, for the interpreter to take the whole
    // order with its own proofs and references: a refusal is about one
    // operation in a thousand with full-precision values, and a call here
    // would make every operand live across it wait in memory.
    void Otherwise() { cc_.jbe(abort_); }
    // Every other operator: the reference itself.
    x86::Xmm Call(const x86::Xmm& a, const x86::Xmm& b, std::uint32_t op, double (*reference)(double, double, std::uint32_t)) {
        calls_ = true;
        const x86::Xmm r = cc_.newXmmSd();
        const x86::Gp code = cc_.newUInt32();
        cc_.mov(code, op);
        aj::InvokeNode* call;
        cc_.invoke(&call, aj::imm(reinterpret_cast<void*>(reference)),
                   aj::FuncSignatureT<double, double, double, std::uint32_t>(aj::CallConvId::kHost));
        call->setArg(0, a);
        call->setArg(1, b);
        call->setArg(2, code);
        call->setRet(0, r);
        cc_.vucomisd(r, r);
        cc_.jp(abort_);
        return r;
    }

    // The band test of a result r with exact error |e| (in e) and r's binade
    // power (in band): r proved where |e| is below the band, or where the
    // exact value lies on the midpoint itself (|e| half an ulp: the extended
    // format holds it exactly, and both ways round the tie to the even r).
    // Ties are common: two sums in three of full-precision operands of one
    // binade are exact or ties, and so are a quarter of the products with a
    // constant of three significant bits. Leaves the flags for Otherwise.
    void Band(const x86::Xmm& band, const x86::Xmm& e) {
        const x86::Xmm half = cc_.newXmmSd(), tie = cc_.newXmmSd();
        cc_.vmulsd(half, band, half_);
        cc_.vmulsd(band, band, band_);
        cc_.vcmpsd(tie, e, half, aj::imm(0));  // ==
        cc_.vandpd(tie, tie, infinity_);
        cc_.vmaxsd(band, band, tie);
    }

    x86::Xmm Sum(const x86::Xmm& a, x86::Xmm b, bool minus) {
        if (minus) {
            const x86::Xmm negated = cc_.newXmmSd();
            cc_.vxorpd(negated, b, sign_);
            b = negated;
        }
        const x86::Xmm s = cc_.newXmmSd(), bv = cc_.newXmmSd(), t = cc_.newXmmSd(), u = cc_.newXmmSd(),
                       e = cc_.newXmmSd(), band = cc_.newXmmSd();
        cc_.vaddsd(s, a, b);
        cc_.vsubsd(bv, s, a);
        cc_.vsubsd(t, s, bv);
        cc_.vsubsd(t, a, t);
        cc_.vsubsd(u, b, bv);
        cc_.vaddsd(e, t, u);
        cc_.vandpd(e, e, magnitude_);
        cc_.vandpd(band, s, exponent_);
        // (A zero or subnormal s has a zero power: e is then 0, the sum exact,
        // which the tie test proves.)
        Band(band, e);
        cc_.vucomisd(band, e);
        Otherwise();
        return s;
    }

    x86::Xmm Product(const x86::Xmm& a, const x86::Xmm& b) {
        const x86::Xmm p = cc_.newXmmSd(), e = cc_.newXmmSd(), band = cc_.newXmmSd(), large = cc_.newXmmSd();
        cc_.vmulsd(p, a, b);
        cc_.vmovapd(e, p);
        cc_.vfmsub231sd(e, a, b);  // a*b - p, exact while p is at least 2^-968
        cc_.vandpd(e, e, magnitude_);
        cc_.vandpd(band, p, exponent_);
        cc_.vcmpsd(large, band, productLeast_, aj::imm(13));  // >=, false for NaN
        Band(band, e);
        cc_.vandpd(band, band, large);
        cc_.vucomisd(band, e);
        Otherwise();
        return p;
    }

    x86::Xmm Quotient(const x86::Xmm& a, const x86::Xmm& b) {
        const x86::Xmm q = cc_.newXmmSd(), r = cc_.newXmmSd(), size = cc_.newXmmSd(), band = cc_.newXmmSd(),
                       least = cc_.newXmmSd(), most = cc_.newXmmSd(), inRange = cc_.newXmmSd();
        cc_.vdivsd(q, a, b);
        cc_.vmovapd(r, q);
        cc_.vfnmadd213sd(r, b, a);  // a - q*b
        cc_.vandpd(r, r, magnitude_);
        cc_.vandpd(size, b, magnitude_);
        cc_.vandpd(band, q, exponent_);
        cc_.vminsd(least, band, size);  // NaN where |b| is
        cc_.vmaxsd(most, band, size);
        cc_.vmulsd(band, band, quotientBand_);
        cc_.vmulsd(band, band, size);
        cc_.vcmpsd(inRange, least, quotientLeast_, aj::imm(13));  // >=
        cc_.vandpd(band, band, inRange);
        cc_.vcmpsd(inRange, most, quotientMost_, aj::imm(2));  // <=
        cc_.vandpd(band, band, inRange);
        cc_.vucomisd(band, r);
        Otherwise();
        return q;
    }

    x86::Compiler& cc_;
    const EvaluationOrder& order_;
    const x86::Gp records_;
    const x86::Gp nodes_;
    const std::uintptr_t base_;
    const std::int32_t valueAt_, validAt_;
    const aj::Label abort_;
    x86::Mem magnitude_, sign_, exponent_, band_, half_, infinity_, quotientBand_, productLeast_, quotientLeast_, quotientMost_;
    std::vector<Operand> stack_;
    std::size_t record_ = 0, further_ = 0;
    bool calls_ = false;

public:
    bool Calls() const { return calls_; }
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

NativeCode::~NativeCode() {
    if (run) Runtime().release(run);
}

bool NativeTierAvailable() noexcept {
    static const bool takes = ProcessorTakesCode();
    return takes;
}

bool CompileNative(EvaluationOrder& order) noexcept {
    if (!NativeTierAvailable() || order.native.run || !order.quiet || order.steps.empty() || order.steps.size() > kMostSteps)
        return false;
    try {
        const std::uintptr_t base = Base(order);
        if (base == 0) return false;
        const TExpressionNode& any = *order.steps.front().node;
        const auto at = [&](const void* field) {
            return static_cast<std::int32_t>(reinterpret_cast<const char*>(field) -
                                             reinterpret_cast<const char*>(&any));
        };
        aj::JitRuntime& runtime = Runtime();
        aj::CodeHolder code;
        Failed failed;
        code.init(runtime.environment());
        code.setErrorHandler(&failed);
        x86::Compiler cc(&code);
        aj::FuncNode* function = cc.addFunc(aj::FuncSignatureT<bool, TVariableRecord* const*>(aj::CallConvId::kHost));
        const x86::Gp records = cc.newUIntPtr("records");
        function->setArg(0, records);
        Emitter emit(cc, order, records, base, at(&any.Value), at(&any.Valid));
        for (const EvaluationStep& step : order.steps)
            if (!emit.Step(step)) return false;
        emit.Finish();
        cc.endFunc();
        cc.finalize();
        if (failed.failed) return false;
        NativeRun run = nullptr;
        if (runtime.add(&run, &code) != aj::kErrorOk || !run) return false;
        order.native.run = run;
        order.native.x87 = emit.Calls();
        return true;
    } catch (...) {  // out of memory: the interpreter keeps the order
        return false;
    }
}

}  // namespace mathcomp::detail

#else  // every order stays with the interpreter

namespace mathcomp::detail {
NativeCode::~NativeCode() = default;
bool CompileNative(EvaluationOrder&) noexcept { return false; }
bool NativeTierAvailable() noexcept { return false; }
}  // namespace mathcomp::detail

#endif
