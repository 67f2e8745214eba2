/*
 * Byte-level helpers for UTF-8 text that keep no state between calls. utf8_sequence alone judges
 * what is well formed: to_valid_utf8 and escape_controls walk a text with it, stepping by the
 * length it returns, or by one byte when it returns 0. shorten cuts only text that to_valid_utf8
 * has repaired, which lets it find a character's start from the bit pattern alone. The view that
 * trim returns points into its argument's memory.
 */
#include "common/text.hpp"

namespace sa {

std::string fill(std::string_view tmpl, std::span<const std::string_view> args) {
    std::string out;
    out.reserve(tmpl.size() + 32);
    auto arg = args.begin();
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        // Inserted text is not scanned again: "%s-%s" with the arguments "%s" and "b" gives
        // "%s-b". Once the arguments run out, this test fails and the placeholder is copied as it
        // stands.
        if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == 's' && arg != args.end()) {
            out.append(*arg++);
            ++i;
        } else {
            out.push_back(tmpl[i]);
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
    // An empty pattern is found at every position without moving pos on, so the loop below would
    // never end.
    if (what.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (auto hit = text.find(what); hit != std::string_view::npos; hit = text.find(what, pos)) {
        out.append(text.substr(pos, hit - pos));
        out.append(with);
        // The search goes on in the source after the match, never in the replacement: "aa"
        // replaced by "b" in "aaa" gives "ba".
        pos = hit + what.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::size_t utf8_sequence(std::string_view text, std::size_t at, char32_t& cp) {
    // This read is unchecked: the caller must pass an `at` below the text's size.
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t len = 0;
    char32_t min = 0;
    if (c < 0x80) len = 1;
    else if ((c & 0xE0) == 0xC0) len = 2, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, min = 0x10000;
    // len is still 0 for a stray continuation byte (0x80 to 0xBF) and for 0xF8 and above, which
    // start no sequence.
    if (len == 0 || at + len > text.size()) return 0;
    // The mask drops the lead byte's length bits. For E2 82 AC, 0x7F >> 3 is 0x0F and leaves 2;
    // the loop then makes 0x82 and 0x20AC, the euro sign.
    char32_t value = len == 1 ? c : (c & (0x7Fu >> len));
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(text[at + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        value = (value << 6) | (cc & 0x3Fu);
    }
    // min refuses overlong forms: C0 80 decodes to 0, below the 0x80 where two bytes begin. cp is
    // written only on success.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    cp = value;
    return len;
}

// Picks the shortest form for the value, the only one utf8_sequence accepts: U+20AC takes the
// three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string shorten(std::string_view text, std::size_t limit) {
    // Repaired before it is measured, so limit counts the repaired bytes; the "…" comes on top of
    // it.
    std::string valid = to_valid_utf8(text);
    if (valid.size() <= limit) return valid;
    // valid[end] is the first byte to be dropped; if it is a continuation byte, the cut would
    // split a character. With limit 3, the bytes 61 62 D1 8F step back from 8F to D1, and "ab…" is
    // returned.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(valid[end]) & 0xC0) == 0x80) --end;
    valid.resize(end);
    return valid + "…";
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        if (const std::size_t len = utf8_sequence(text, i, cp)) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out.push_back('?');
            ++i;
        }
    }
    return out;
}

namespace {

// Beyond ASCII's controls: C1 (U+0085 ends a line for many readers, U+009B and U+009D start a
// terminal's sequences), the line and paragraph separators, and the bidirectional marks,
// embeddings, overrides and isolates, which reorder what follows.
bool shown_escaped(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9f) || cp == 0x061c || cp == 0x200e || cp == 0x200f || cp == 0x2028 || cp == 0x2029 ||
           (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string escape_controls(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u >= 0x80) {
            char32_t cp = 0;
            const std::size_t n = utf8_sequence(text, i, cp);
            if (n == 0) {
                // Not UTF-8: left to the log's own replacement.
                out.push_back(text[i++]);
                continue;
            }
            if (shown_escaped(cp)) {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(cp >> shift) & 15]);
            } else {
                out.append(text.substr(i, n));
            }
            i += n;
            continue;
        }
        // Only ASCII gets this far, so one byte is one character.
        ++i;
        if (u >= 0x20 && u != 0x7f) {
            out.push_back(static_cast<char>(u));
            continue;
        }
        switch (u) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Two digits, high half first: the escape byte 0x1B becomes \x1b, and 0x7F becomes
                // \x7f.
                out += "\\x";
                out.push_back(digits[u >> 4]);
                out.push_back(digits[u & 15]);
        }
    }
    return out;
}

}  // namespace sa
