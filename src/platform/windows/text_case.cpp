#include "platform/text_case.hpp"

#include <windows.h>

namespace sa::platform {

char32_t lower_code_point(char32_t cp) {
    // The invariant locale: the same answer whatever language the user's Windows speaks (no
    // Turkish dotless i for an "I" in a title). Linguistic casing: the default file-system rules
    // leave İ, ẞ and the Kelvin sign as they are.
    wchar_t in[2];
    int n = 1;
    if (cp < 0x10000) {
        in[0] = static_cast<wchar_t>(cp);
    } else {
        in[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
        in[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        n = 2;
    }
    wchar_t out[4];
    constexpr DWORD flags = LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING;
    const int got = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, in, n, out, 4, nullptr, nullptr, 0);
    const auto high = [](wchar_t w) { return w >= 0xD800 && w <= 0xDBFF; };
    const auto low = [](wchar_t w) { return w >= 0xDC00 && w <= 0xDFFF; };
    if (got == 1 && !high(out[0]) && !low(out[0])) return out[0];
    if (got == 2 && high(out[0]) && low(out[1]))
        return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (out[1] - 0xDC00);
    // Anything else (the call failed, or one letter became two) keeps the letter as it is.
    return cp;
}

// LCMapStringEx is part of every supported Windows: nothing can be missing.
std::string text_case_problem() { return {}; }

}  // namespace sa::platform
