#pragma once

#include <X11/Xlib.h>

#include "platform/hit_test.hpp"

namespace sa::platform::x11 {

// The monitors that show the screen of `root`, on a connection the caller holds (and whose
// errors it traps): RandR 1.5's monitors, else Xinerama's screens, else the root window.
Monitors monitors_of(Display* display, Window root);

}  // namespace sa::platform::x11
