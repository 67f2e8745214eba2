#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sa::platform::x11 {

// The owner of the CLIPBOARD selection, for a process of its own.

// Opens the process's connection and makes the window the selection is served from, before the
// text is known: taking the selection then costs two round trips. Empty, or why it cannot be.
std::string prepare_clipboard_owner();

// On that connection (opened now, when it was not) it takes the selection, calls `owned`, then
// hands `text` to every client that pastes (INCR for large texts) until another client takes the
// selection or the display goes away, and ends the process with status 0. Returns only when the
// selection could not be taken, with why.
std::string serve_clipboard(std::string_view text, const std::function<void()>& owned);

}  // namespace sa::platform::x11
