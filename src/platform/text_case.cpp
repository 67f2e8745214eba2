#include "platform/text_case.hpp"

#include "common/text.hpp"

namespace sa::platform {

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // ASCII, most of every name and title, without asking the system.
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = utf8_sequence(text, i, cp);
        if (len == 0) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        // A system answer that is no letter at all (a surrogate) would make the text ill-formed.
        const char32_t lower = lower_code_point(cp);
        const bool scalar = lower <= 0x10FFFF && !(lower >= 0xD800 && lower <= 0xDFFF);
        append_utf8(out, scalar ? lower : cp);
        i += len;
    }
    return out;
}

}  // namespace sa::platform
