#pragma once
// For tests: sets bits 8-11 of the x87 control word (precision control in
// 8-9: 0 = 24 bits, 2 = 53, 3 = 64; rounding in 10-11) for its lifetime.
#include <cstdint>

class X87ControlBits {
public:
    // bits: the new value of bits 8 and up, within mask (also of bits 8 and up).
    X87ControlBits(unsigned bits, unsigned mask) {
        __asm__ volatile("fnstcw %0" : "=m"(saved_));
        const std::uint16_t cw = static_cast<std::uint16_t>((saved_ & ~(mask << 8)) | ((bits & mask) << 8));
        __asm__ volatile("fldcw %0" : : "m"(cw));
    }
    ~X87ControlBits() { __asm__ volatile("fldcw %0" : : "m"(saved_)); }
    X87ControlBits(const X87ControlBits&) = delete;
    X87ControlBits& operator=(const X87ControlBits&) = delete;

private:
    std::uint16_t saved_;
};
