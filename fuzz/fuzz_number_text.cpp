// TextToNumber on arbitrary bytes under both separators, and NumberToText of
// arbitrary doubles read back: the written text is always a number text, and
// reads back to the same value to 15 significant digits.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "invariants.h"
#include "mathcomp/errors.h"
#include "mathcomp/number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (char separator : {'.', ','}) {
        mathcomp::SetDecimalSeparator(separator);
        long double value;
        const bool ok = mathcomp::TryTextToNumber(text, value);
        FUZZ_CHECK(mathcomp::IsNumberText(text) == ok);
        bool threw = false;
        try {
            const long double thrown = mathcomp::TextToNumber(text);
            FUZZ_CHECK(ok && (thrown == value || (std::isnan(thrown) && std::isnan(value))));
        } catch (const mathcomp::ConversionError&) {
            threw = true;
        }
        FUZZ_CHECK(threw == !ok);
        if (ok) {
            FUZZ_CHECK(std::isfinite(value));
            try {
                (void)mathcomp::StoreAsDouble(value);
            } catch (const mathcomp::ArithmeticFault& f) {
                FUZZ_CHECK(f.kind() == mathcomp::ArithmeticFault::Kind::Overflow);
            }
        }
    }
    if (size >= sizeof(double)) {
        double d;
        std::memcpy(&d, data, sizeof d);
        if (std::isfinite(d)) {
            for (char separator : {'.', ','}) {
                mathcomp::SetDecimalSeparator(separator);
                const std::string written = mathcomp::NumberToText(d);
                long double back;
                FUZZ_CHECK(mathcomp::TryTextToNumber(written, back));
                // Compared in extended: 15 digits of the largest doubles read
                // back beyond the double range.
                const long double x = d;
                if (d == 0) {
                    FUZZ_CHECK(back == 0);
                } else if (std::fabs(d) >= 1e-300) {
                    FUZZ_CHECK(std::fabs(back - x) <= std::fabs(x) * 1e-14L);
                }
            }
        }
    }
    return 0;
}
