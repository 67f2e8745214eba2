// What is on the desktop at a point, asked before every click and every key: the monitors that
// show it, the top window there and whose it is, and which window has the keyboard. A run acts
// only where these say the messenger itself is.
#pragma once

#include <string>
#include <vector>

#include "common/geometry.hpp"
#include "platform/processes.hpp"

namespace sa::platform {

// The monitors the desktop shows, in screen points (X: RandR's monitors, else Xinerama's
// screens, else the root window; Windows: EnumDisplayMonitors). Not `ok`: `error` names the call.
struct Monitors {
    bool ok = false;
    std::string error;
    std::vector<WindowRect> monitors;
};
Monitors monitors();

// A top-level window of some program, as the desktop lists it.
struct DesktopWindow {
    bool any = false;         // false: nothing but the desktop's background is there
    ProcessId pid = 0;        // the process that owns it; 0 when it says none
    ProcessId owner_pid = 0;  // the process of the window it belongs to (transient for, owner); 0: none
    std::string title;        // for the log, as the window names itself
    WindowRect rect;          // its outer rectangle on the screen
};

// The window that is on top at the point (X: the stacking order and the window under it, with
// its _NET_WM_PID, and WM_TRANSIENT_FOR's window's; Windows: WindowFromPoint's root owner and its
// process). Not `ok`: the desktop could not be asked, `error` names the call.
struct WindowAtPoint {
    bool ok = false;
    std::string error;
    DesktopWindow window;
};
WindowAtPoint window_at(int x, int y);

// The window that has the keyboard now (X: the input focus, which must agree with
// _NET_ACTIVE_WINDOW where the window manager sets it; Windows: GetForegroundWindow and
// GetGUIThreadInfo's focus). `agrees` false: the two disagree, `why` says how.
struct KeyboardFocus {
    bool ok = false;
    std::string error;
    DesktopWindow window;
    bool agrees = true;
    std::string why;
};
KeyboardFocus keyboard_focus();

}  // namespace sa::platform
