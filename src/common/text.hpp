#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace sa {

// Fills each "%s" of a message template, in order, with the next argument.
// Surplus placeholders stay as they are; surplus arguments are dropped.
std::string fill(std::string_view tmpl, std::span<const std::string_view> args);
inline std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
    return fill(tmpl, std::span<const std::string_view>(args.begin(), args.size()));
}

// Strips ASCII whitespace at both ends.
std::string_view trim(std::string_view text);

// Every non-overlapping occurrence of `what`, left to right, replaced by `with`.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with);

// The length of the well-formed UTF-8 sequence that starts at `text[at]`, with its code point in
// `cp`; 0 when the bytes there are not one (overlong, a surrogate, beyond U+10FFFF, cut short).
std::size_t utf8_sequence(std::string_view text, std::size_t at, char32_t& cp);

// Appends the code point, which must be a Unicode scalar value, in UTF-8.
void append_utf8(std::string& out, char32_t cp);

// The text with every byte that is not part of a well-formed UTF-8 sequence replaced by '?',
// so that foreign text (error messages quoting input) keeps the log valid UTF-8.
std::string to_valid_utf8(std::string_view text);

// Foreign text for a message: valid UTF-8, cut after `limit` bytes at a character's end, with "…".
std::string shorten(std::string_view text, std::size_t limit = 200);

// Control characters made visible (\n, \r, \t, else \xNN), all other text kept as it is: a
// value with a line break cannot split a log line, or forge one.
std::string escape_controls(std::string_view text);

}  // namespace sa
