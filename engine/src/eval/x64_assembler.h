#pragma once
// Internal: the few x86-64 instructions the native tier (native.cpp) writes,
// encoded into a byte buffer, with forward labels. Hand-written because the
// engine is position-independent (it links into shared objects) and the
// packaged code generators come as static libraries that are not.
//
// Operands: general registers and xmm registers by number, memory as
// [base + disp32] or [rip + label]; every VEX instruction takes the three-byte
// prefix and every memory operand a 32-bit displacement, which keeps the
// encoder short at the cost of a few bytes.
#include <cstdint>
#include <cstring>
#include <vector>

namespace mathcomp::detail::x64 {

enum Gp : std::uint8_t { rax = 0, rcx = 1, rdx = 2, rbx = 3, rsp = 4, rbp = 5, rsi = 6, rdi = 7, r12 = 12 };
struct Xmm {
    std::uint8_t id;
};
inline Xmm xmm(unsigned id) { return Xmm{static_cast<std::uint8_t>(id)}; }

struct Label {
    int id = -1;
};

// [base + disp] (base a general register), or [rip + label + disp].
struct Mem {
    int base;  // -1: rip-relative to label
    std::int32_t disp;
    Label label;
};
inline Mem ptr(Gp base, std::int32_t disp) { return Mem{base, disp, {}}; }
inline Mem ptr(Label label, std::int32_t disp) { return Mem{-1, disp, label}; }

class Assembler {
public:
    Label NewLabel() {
        bound_.push_back(-1);
        return Label{static_cast<int>(bound_.size() - 1)};
    }
    void Bind(Label label) { bound_[static_cast<std::size_t>(label.id)] = static_cast<long>(code_.size()); }
    // The code, its labels' displacements filled in; false where a label was
    // never bound.
    bool Finish() {
        for (const Fixup& fixup : fixups_) {
            const long target = bound_[static_cast<std::size_t>(fixup.label)];
            if (target < 0) return false;
            const auto rel = static_cast<std::int32_t>(target + fixup.disp - (fixup.at + 4 + fixup.after));
            std::memcpy(&code_[static_cast<std::size_t>(fixup.at)], &rel, 4);
        }
        return true;
    }
    const std::vector<std::uint8_t>& Code() const { return code_; }

    // General instructions.
    void push(Gp r) { Rex(false, 0, r), Byte(0x50 + (r & 7)); }
    void pop(Gp r) { Rex(false, 0, r), Byte(0x58 + (r & 7)); }
    void sub_rsp(std::int32_t n) { Bytes({0x48, 0x81, 0xEC}), Dword(n); }
    void add_rsp(std::int32_t n) { Bytes({0x48, 0x81, 0xC4}), Dword(n); }
    void mov(Gp to, Gp from) { Rex(true, from, to), Byte(0x89), Byte(RegReg(from, to)); }
    void mov(Gp to, std::uint64_t imm) { Rex(true, 0, to), Byte(0xB8 + (to & 7)), Qword(imm); }
    void mov(Gp to, const Mem& from) { Rex(true, to, Base(from)), Byte(0x8B), ModRm(to, from, 0); }
    void mov(const Mem& to, Gp from) { Rex(true, from, Base(to)), Byte(0x89), ModRm(from, to, 0); }
    void mov32(Gp to, std::uint32_t imm) { Rex(false, 0, to), Byte(0xB8 + (to & 7)), Dword(static_cast<std::int32_t>(imm)); }
    void mov_byte(const Mem& to, std::uint8_t imm) { Rex(false, 0, Base(to)), Byte(0xC6), ModRm(0, to, 1), Byte(imm); }
    void cmp_byte(const Mem& at, std::uint8_t imm) { Rex(false, 0, Base(at)), Byte(0x80), ModRm(7, at, 1), Byte(imm); }
    void cmp(Gp a, Gp b) { Rex(true, b, a), Byte(0x39), Byte(RegReg(b, a)); }
    void cmp(Gp a, const Mem& b) { Rex(true, a, Base(b)), Byte(0x3B), ModRm(a, b, 0); }
    void sub64(Gp r, std::int32_t imm) { Rex(true, 0, r), Byte(0x81), Byte(RegReg(5, r)), Dword(imm); }
    // to := from + from (to and from among rax .. rbx, rsi, rdi)
    void lea_twice(Gp to, Gp from) {
        Rex(true, to, 0), Byte(0x8D), Byte((to & 7) << 3 | 4), Byte((from & 7) << 3 | (from & 7));
    }
    void xor32(Gp a, Gp b) { Rex(false, b, a), Byte(0x31), Byte(RegReg(b, a)); }
    void shr(Gp r, std::uint8_t n) { Rex(true, 0, r), Byte(0xC1), Byte(RegReg(5, r)), Byte(n); }
    void sub32(Gp r, std::int32_t imm) { Rex(false, 0, r), Byte(0x81), Byte(RegReg(5, r)), Dword(imm); }
    void cmp32(Gp r, std::int32_t imm) { Rex(false, 0, r), Byte(0x81), Byte(RegReg(7, r)), Dword(imm); }
    void and_(Gp a, Gp b) { Rex(true, b, a), Byte(0x21), Byte(RegReg(b, a)); }
    void or_(Gp a, Gp b) { Rex(true, b, a), Byte(0x09), Byte(RegReg(b, a)); }
    void call(Gp r) { Rex(false, 0, r), Byte(0xFF), Byte(0xD0 | (r & 7)); }
    void ret() { Byte(0xC3); }
    void je(Label l) { Jump({0x0F, 0x84}, l); }
    void jne(Label l) { Jump({0x0F, 0x85}, l); }
    void jbe(Label l) { Jump({0x0F, 0x86}, l); }
    void jp(Label l) { Jump({0x0F, 0x8A}, l); }
    void ja(Label l) { Jump({0x0F, 0x87}, l); }
    void jb(Label l) { Jump({0x0F, 0x82}, l); }
    void jmp(Label l) { Jump({0xE9}, l); }
    void Align16() {
        while (code_.size() % 16) Byte(0xCC);
    }
    void Embed(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        code_.insert(code_.end(), bytes, bytes + size);
    }

    // VEX instructions: scalar double (F2), packed double (66), FMA (66 0F38 W1).
    void vmovsd(Xmm to, const Mem& from) { Vex(0x10, 3, 1, false, to.id, 0, from); }
    void vmovsd(const Mem& to, Xmm from) { Vex(0x11, 3, 1, false, from.id, 0, to); }
    void vmovapd(Xmm to, Xmm from) { VexRR(0x28, 1, 1, false, to.id, 0, from.id); }
    void vaddsd(Xmm d, Xmm a, Xmm b) { VexRR(0x58, 3, 1, false, d.id, a.id, b.id); }
    void vmulsd(Xmm d, Xmm a, Xmm b) { VexRR(0x59, 3, 1, false, d.id, a.id, b.id); }
    void vmulsd(Xmm d, Xmm a, const Mem& b) { Vex(0x59, 3, 1, false, d.id, a.id, b); }
    void vsubsd(Xmm d, Xmm a, Xmm b) { VexRR(0x5C, 3, 1, false, d.id, a.id, b.id); }
    void vdivsd(Xmm d, Xmm a, Xmm b) { VexRR(0x5E, 3, 1, false, d.id, a.id, b.id); }
    void vsqrtsd(Xmm d, Xmm a, Xmm b) { VexRR(0x51, 3, 1, false, d.id, a.id, b.id); }  // d = sqrt(b), upper from a
    void vminsd(Xmm d, Xmm a, Xmm b) { VexRR(0x5D, 3, 1, false, d.id, a.id, b.id); }
    void vmaxsd(Xmm d, Xmm a, Xmm b) { VexRR(0x5F, 3, 1, false, d.id, a.id, b.id); }
    void vandpd(Xmm d, Xmm a, Xmm b) { VexRR(0x54, 1, 1, false, d.id, a.id, b.id); }
    void vandpd(Xmm d, Xmm a, const Mem& b) { Vex(0x54, 1, 1, false, d.id, a.id, b); }
    void vorpd(Xmm d, Xmm a, Xmm b) { VexRR(0x56, 1, 1, false, d.id, a.id, b.id); }
    void vxorpd(Xmm d, Xmm a, const Mem& b) { Vex(0x57, 1, 1, false, d.id, a.id, b); }
    void vxorpd(Xmm d, Xmm a, Xmm b) { VexRR(0x57, 1, 1, false, d.id, a.id, b.id); }
    void vcmpsd(Xmm d, Xmm a, Xmm b, std::uint8_t predicate) {
        VexRR(0xC2, 3, 1, false, d.id, a.id, b.id);
        Byte(predicate);
    }
    void vcmpsd(Xmm d, Xmm a, const Mem& b, std::uint8_t predicate) {
        Vex(0xC2, 3, 1, false, d.id, a.id, b, 1);
        Byte(predicate);
    }
    void vucomisd(Xmm a, Xmm b) { VexRR(0x2E, 1, 1, false, a.id, 0, b.id); }
    void vucomisd(Xmm a, const Mem& b) { Vex(0x2E, 1, 1, false, a.id, 0, b); }
    void vaddsd(Xmm d, Xmm a, const Mem& b) { Vex(0x58, 3, 1, false, d.id, a.id, b); }
    void vsubsd(Xmm d, Xmm a, const Mem& b) { Vex(0x5C, 3, 1, false, d.id, a.id, b); }
    void vandnpd(Xmm d, Xmm a, Xmm b) { VexRR(0x55, 1, 1, false, d.id, a.id, b.id); }  // d = ~a & b
    void vmovq(Gp to, Xmm from) { VexRR(0x7E, 1, 1, true, from.id, 0, to); }
    void vmovq(Xmm to, Gp from) { VexRR(0x6E, 1, 1, true, to.id, 0, from); }
    void vcvtsi2sd(Xmm d, Xmm a, Gp from) { VexRR(0x2A, 3, 1, false, d.id, a.id, from); }  // from's low 32 bits
    // d = a*b - d
    void vfmsub231sd(Xmm d, Xmm a, Xmm b) { VexRR(0xBB, 1, 2, true, d.id, a.id, b.id); }
    // d = -(a*b) + d
    void vfnmadd231sd(Xmm d, Xmm a, Xmm b) { VexRR(0xBD, 1, 2, true, d.id, a.id, b.id); }
    // d = -(a*d) + b
    void vfnmadd213sd(Xmm d, Xmm a, Xmm b) { VexRR(0xAD, 1, 2, true, d.id, a.id, b.id); }

    // VEX integer compares of the low quadwords' bits (all ones where true):
    // no floating-point exception, whatever MXCSR holds.
    void vpcmpeqq(Xmm d, Xmm a, Xmm b) { VexRR(0x29, 1, 2, false, d.id, a.id, b.id); }
    void vpcmpeqq(Xmm d, Xmm a, const Mem& b) { Vex(0x29, 1, 2, false, d.id, a.id, b); }
    void vpcmpgtq(Xmm d, Xmm a, const Mem& b) { Vex(0x37, 1, 2, false, d.id, a.id, b); }  // signed a > b

    // EVEX (AVX-512) scalar double forms, register operands xmm0..31, with
    // the rounding to nearest given in the instruction and every exception
    // suppressed ({rn-sae}; {sae} for those that do not round): what they
    // give does not hang on MXCSR's rounding field or exception masks.
    void evaddsd(Xmm d, Xmm a, Xmm b) { EvexRR(0x58, 3, 1, d.id, a.id, b.id); }
    void evsubsd(Xmm d, Xmm a, Xmm b) { EvexRR(0x5C, 3, 1, d.id, a.id, b.id); }
    void evmulsd(Xmm d, Xmm a, Xmm b) { EvexRR(0x59, 3, 1, d.id, a.id, b.id); }
    void evdivsd(Xmm d, Xmm a, Xmm b) { EvexRR(0x5E, 3, 1, d.id, a.id, b.id); }
    void evsqrtsd(Xmm d, Xmm a, Xmm b) { EvexRR(0x51, 3, 1, d.id, a.id, b.id); }
    void evminsd(Xmm d, Xmm a, Xmm b) { EvexRR(0x5D, 3, 1, d.id, a.id, b.id); }
    void evmaxsd(Xmm d, Xmm a, Xmm b) { EvexRR(0x5F, 3, 1, d.id, a.id, b.id); }
    void evucomisd(Xmm a, Xmm b) { EvexRR(0x2E, 1, 1, a.id, 0, b.id); }
    void evfmsub231sd(Xmm d, Xmm a, Xmm b) { EvexRR(0xBB, 1, 2, d.id, a.id, b.id); }   // d = a*b - d
    void evfnmadd231sd(Xmm d, Xmm a, Xmm b) { EvexRR(0xBD, 1, 2, d.id, a.id, b.id); }  // d = -(a*b) + d
    void evfnmadd213sd(Xmm d, Xmm a, Xmm b) { EvexRR(0xAD, 1, 2, d.id, a.id, b.id); }  // d = -(a*d) + b
    // to (any of xmm0..31) := the double at from, the upper half cleared.
    void evmovsd(Xmm to, const Mem& from) {
        const unsigned b = Base(from);
        Byte(0x62);
        Byte((to.id & 8 ? 0 : 0x80) | 0x40 | (b & 8 ? 0 : 0x20) | (to.id & 16 ? 0 : 0x10) | 1);
        Byte(0x80 | 0x78 | 0x04 | 3);  // W1, no vvvv, F2
        Byte(0x08);                      // no masking, no broadcast, V' unused
        Byte(0x10);
        ModRm(to.id, from, 0);
    }

private:
    struct Fixup {
        long at;      // where the 32-bit displacement is
        int label;
        std::int32_t disp;  // added to the label's place
        int after;    // bytes of the instruction after the displacement
    };

    void Byte(unsigned b) { code_.push_back(static_cast<std::uint8_t>(b)); }
    void Bytes(std::initializer_list<unsigned> bytes) {
        for (unsigned b : bytes) Byte(b);
    }
    void Dword(std::int32_t v) {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &v, 4);
        code_.insert(code_.end(), bytes, bytes + 4);
    }
    void Qword(std::uint64_t v) {
        std::uint8_t bytes[8];
        std::memcpy(bytes, &v, 8);
        code_.insert(code_.end(), bytes, bytes + 8);
    }
    // ModRM of two registers.
    static unsigned RegReg(unsigned reg, unsigned rm) { return 0xC0 | (reg & 7) << 3 | (rm & 7); }
    static unsigned Base(const Mem& m) { return m.base < 0 ? 0 : static_cast<unsigned>(m.base); }
    // REX: W, R from reg, B from rm (both register numbers); left out where
    // nothing needs it.
    void Rex(bool w, unsigned reg, unsigned rm) {
        const unsigned rex = 0x40 | (w ? 8 : 0) | (reg & 8 ? 4 : 0) | (rm & 8 ? 1 : 0);
        if (rex != 0x40) Byte(rex);
    }
    // ModRM (and SIB) for reg and memory m with a 32-bit displacement;
    // after: bytes of the instruction that follow the displacement.
    void ModRm(unsigned reg, const Mem& m, int after) {
        if (m.base < 0) {
            Byte((reg & 7) << 3 | 5);
            fixups_.push_back({static_cast<long>(code_.size()), m.label.id, m.disp, after});
            Dword(0);
            return;
        }
        const unsigned base = static_cast<unsigned>(m.base) & 7;
        Byte(0x80 | (reg & 7) << 3 | base);
        if (base == 4) Byte(0x24);  // rsp, r12: a SIB with no index
        Dword(m.disp);
    }
    // A three-byte VEX prefix: map (1: 0F, 2: 0F38), pp (1: 66, 3: F2),
    // vvvv the first source; then the opcode.
    void VexPrefix(unsigned reg, unsigned x, unsigned b, unsigned map, bool w, unsigned vvvv, unsigned pp,
                   unsigned opcode) {
        Byte(0xC4);
        Byte((reg & 8 ? 0 : 0x80) | (x ? 0 : 0x40) | (b & 8 ? 0 : 0x20) | map);
        Byte((w ? 0x80 : 0) | (~vvvv & 15) << 3 | pp);
        Byte(opcode);
    }
    void Vex(unsigned opcode, unsigned pp, unsigned map, bool w, unsigned reg, unsigned vvvv, const Mem& m,
             int after = 0) {
        VexPrefix(reg, 0, Base(m), map, w, vvvv, pp, opcode);
        ModRm(reg, m, after);
    }
    void VexRR(unsigned opcode, unsigned pp, unsigned map, bool w, unsigned reg, unsigned vvvv, unsigned rm) {
        VexPrefix(reg, 0, rm, map, w, vvvv, pp, opcode);
        Byte(RegReg(reg, rm));
    }
    // An EVEX register form, W1, with b set: {rn-sae} for the rounding forms
    // (L'L 00 then names round to nearest), {sae} for the others.
    void EvexRR(unsigned opcode, unsigned pp, unsigned map, unsigned reg, unsigned vvvv, unsigned rm) {
        Byte(0x62);
        Byte((reg & 8 ? 0 : 0x80) | (rm & 16 ? 0 : 0x40) | (rm & 8 ? 0 : 0x20) | (reg & 16 ? 0 : 0x10) | map);
        Byte(0x80 | (~vvvv & 15) << 3 | 0x04 | pp);
        Byte(0x10 | (vvvv & 16 ? 0 : 0x08));
        Byte(opcode);
        Byte(RegReg(reg, rm));
    }
    void Jump(std::initializer_list<unsigned> opcode, Label l) {
        Bytes(opcode);
        fixups_.push_back({static_cast<long>(code_.size()), l.id, 0, 0});
        Dword(0);
    }

    std::vector<std::uint8_t> code_;
    std::vector<long> bound_;
    std::vector<Fixup> fixups_;
};

}  // namespace mathcomp::detail::x64
