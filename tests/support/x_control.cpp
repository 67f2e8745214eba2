/*
 * Acts on the display named by DISPLAY, moving the pointer, clicking, locking a keyboard group or
 * minimising a window. Each function opens a connection of its own and closes it before returning,
 * so no state passes between calls. The functions that send requests call XSync first, so that the
 * server has processed them by the time the caller goes on.
 */
#include "support/x_control.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace test {

bool warp_pointer(int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

bool pointer_at(int& x, int& y) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    const bool ok = XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask) != 0;
    XCloseDisplay(d);
    return ok;
}

bool click_at(int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

int lock_keyboard_group(int group) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return -1;
    XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(d, False);
    XkbStateRec state{};
    // Read back rather than echoing `group`: the server brings a group the keymap lacks into
    // range.
    XkbGetState(d, XkbUseCoreKbd, &state);
    XCloseDisplay(d);
    return state.group;
}

bool iconify_window(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    // Success means only that the request was sent; the window may still be showing on return.
    const bool sent = XIconifyWindow(d, window, DefaultScreen(d)) != 0;
    XSync(d, False);
    XCloseDisplay(d);
    return sent;
}

}  // namespace test
