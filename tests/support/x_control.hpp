#pragma once

namespace test {

// Small direct actions on the current DISPLAY, kept out of the tests so that Xlib's macros
// never meet GoogleTest's names. Each returns false when the display cannot be opened.
bool warp_pointer(int x, int y);
// Where the pointer is on the screen, in `x` and `y`.
bool pointer_at(int& x, int& y);
// A left click at a point of the screen, through XTEST.
bool click_at(int x, int y);
// Locks the keyboard's layout group; the group then active, or -1.
int lock_keyboard_group(int group);
// Asks the window manager to minimise the window (a wmctrl id); false without a display.
bool iconify_window(unsigned long window);

}  // namespace test
