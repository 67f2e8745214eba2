#include "platform/text_case.hpp"

#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cstring>

namespace sa::platform {

namespace {

struct Utf8Ctype {
    locale_t locale = static_cast<locale_t>(0);
    std::string problem;
};

// A locale of the program's own, made once and kept for the run: the process's global locale
// stays "C", which the rest of the program (number texts, the log) relies on.
const Utf8Ctype& utf8_ctype() {
    static const Utf8Ctype made = [] {
        Utf8Ctype u;
        u.locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (u.locale == static_cast<locale_t>(0))
            u.problem = std::string("newlocale(LC_CTYPE_MASK, \"C.UTF-8\"): ") + std::strerror(errno);
        return u;
    }();
    return made;
}

// Where glibc has no C.UTF-8: at least the Latin and Cyrillic letters of most titles.
char32_t lower_without_locale(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 32;
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;  // Latin-1, not the multiplication sign
    if (cp >= 0x410 && cp <= 0x42F) return cp + 32;              // А..Я
    if (cp >= 0x400 && cp <= 0x40F) return cp + 80;              // Ѐ..Џ, Ё among them
    return cp;
}

}  // namespace

char32_t lower_code_point(char32_t cp) {
    // ASCII needs no locale: a wait that only meets ASCII process names never maps one.
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    const Utf8Ctype& ctype = utf8_ctype();
    if (ctype.locale == static_cast<locale_t>(0)) return lower_without_locale(cp);
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), ctype.locale));
}

std::string text_case_problem() { return utf8_ctype().problem; }

}  // namespace sa::platform
