#pragma once

#include <string>

#include "common/geometry.hpp"

// What the desktop's own tools say of its windows, for the hit tests to compare with. Free of
// Xlib's macros, which clash with GoogleTest's names.
namespace test {

// The client window that wmctrl lists with exactly this title, waited for up to 5 s; 0: none.
unsigned long wait_for_window(const std::string& title);

// The window's outer rectangle, frame included: where xwininfo puts its inside, widened by the
// window manager's _NET_FRAME_EXTENTS (none without a window manager).
sa::WindowRect outer_rect(unsigned long window);

// Moves a window through the window manager (wmctrl -e), its outer corner to (x, y), and waits
// until it is there.
bool move_window(unsigned long window, int x, int y);

// Writes the root's _NET_ACTIVE_WINDOW as a window manager would.
bool set_active_window_property(unsigned long window);

// Gives the input focus to no window in particular (PointerRoot) or to `window`.
bool set_input_focus(unsigned long window);
bool focus_pointer_root();

}  // namespace test

namespace test {

// Activates a window through the window manager (wmctrl -i -a) and waits until the manager
// names it active and stacks it on top of its clients.
bool activate_window(unsigned long window);

}  // namespace test

namespace test {

// A child process that maps, focuses and destroys a window at (left, top) over and over, so
// that windows vanish while they are being asked about; kill it to stop.
pid_t churn_windows(int left, int top);

}  // namespace test
