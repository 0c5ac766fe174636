#pragma once
// Sets the decimal separator for a scope and restores the previous one.
#include "mathcomp/number_text.h"

class SeparatorGuard {
public:
    explicit SeparatorGuard(char separator) : previous_(mathcomp::DecimalSeparator()) {
        mathcomp::SetDecimalSeparator(separator);
    }
    ~SeparatorGuard() { mathcomp::SetDecimalSeparator(previous_); }
    SeparatorGuard(const SeparatorGuard&) = delete;
    SeparatorGuard& operator=(const SeparatorGuard&) = delete;

private:
    char previous_;
};
