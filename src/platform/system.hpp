#pragma once

#include <string_view>

namespace sa::platform {

// "windows" on Windows, "linux" on every other system: picks the `_windows`/`_linux` keys.
std::string_view system_word();

// The text line end of the running system.
std::string_view line_end();

}  // namespace sa::platform
