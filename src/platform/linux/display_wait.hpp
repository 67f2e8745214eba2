#pragma once

#include <X11/Xlib.h>

#include "platform/system.hpp"

namespace sa::platform::x11 {

// Xlib waits for the server without a limit: a stopped X server blocks XOpenDisplay and every
// round trip for ever. While a DisplayWait lives, a watchdog thread ends the process as a lost
// desktop does (on_desktop_lost's report and status) once DISPLAY_WAIT_LIMIT has passed since
// the newest one began. They nest; none is armed while the program waits for the messenger.
struct DisplayWait {
    DisplayWait();
    ~DisplayWait();
    DisplayWait(const DisplayWait&) = delete;
    DisplayWait& operator=(const DisplayWait&) = delete;
};

// Reports the loss through on_desktop_lost's report and ends the process with its status.
[[noreturn]] void end_for_lost_desktop(DesktopLoss::Kind kind, const char* display);

}  // namespace sa::platform::x11
