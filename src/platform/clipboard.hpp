#pragma once

#include <string>

namespace sa::platform {

// Puts the UTF-8 text on the system clipboard, replacing what was there. The text stays
// available after the program ends. On failure: false with the call and the system's text.
bool set_clipboard_text(const std::string& text, std::string& error);

}  // namespace sa::platform
