#pragma once

#include <string>
#include <string_view>

namespace sa::platform {

// UTF-8 text in lower case by the system's own mapping of one letter to one letter, for every
// alphabet the system knows (İ to i, ẞ to ß, Σ to σ whatever its place in a word). Bytes that
// are not well-formed UTF-8 pass unchanged. The byte length may change: compare lowered texts.
std::string to_lower(std::string_view text);

// The lower case of one code point by the system's mapping; the code point itself when it has none.
char32_t lower_code_point(char32_t cp);

// Empty when the system's mapping is at hand; else the call that failed with the system's text,
// and until then lowering covers only ASCII, Latin-1 and Cyrillic letters.
std::string text_case_problem();

}  // namespace sa::platform
