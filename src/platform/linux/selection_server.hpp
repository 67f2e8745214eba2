#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sa::platform::x11 {

// The owner of the CLIPBOARD selection, for a process of its own. On a connection of its own it
// takes the selection, calls `owned`, then hands `text` to every client that pastes (INCR for
// large texts) until another client takes the selection or the display goes away, and ends the
// process with status 0. Returns only when the selection could not be taken, with why.
std::string serve_clipboard(std::string_view text, const std::function<void()>& owned);

}  // namespace sa::platform::x11
