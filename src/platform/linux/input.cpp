#include "platform/input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/sleep.hpp"
#include "platform/linux/x_connection.hpp"
#include "platform/linux/x_monitors.hpp"
#include "platform/linux/x_error_trap.hpp"

namespace sa::platform {

namespace {

InputResult failure(std::string error) { return {.ok = false, .aborted = false, .error = std::move(error)}; }

InputResult cannot_open() { return failure(x11::cannot_open_display()); }

using x11::Connection;

// The user's emergency stop: a pointer pushed into a corner. A real server stops a pushed
// pointer at a monitor's edge, so the corners it can rest in are the monitors'; the screen's
// own corners count as well, and alone where the monitors cannot be read.
bool pointer_in_corner(Display* display, int& x, int& y) {
    Window root = 0, child = 0;
    int window_x = 0, window_y = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &window_x, &window_y, &mask);
    // The pointer may be on another screen of the display; its coordinates are that screen's.
    Screen* screen = DefaultScreenOfDisplay(display);
    for (int i = 0; i < ScreenCount(display); ++i)
        if (RootWindow(display, i) == root) screen = ScreenOfDisplay(display, i);
    if (in_fail_safe_corner(x, y, 0, 0, WidthOfScreen(screen), HeightOfScreen(screen))) return true;
    const Monitors shown = x11::monitors_of(display, RootWindowOfScreen(screen));
    return shown.ok && in_fail_safe_corner_of(x, y, shown.monitors);
}

bool on_a_monitor(int x, int y, const std::vector<WindowRect>& monitors) {
    for (const WindowRect& m : monitors)
        if (x >= m.left && x < m.left + m.width && y >= m.top && y < m.top + m.height) return true;
    return false;
}

// Opens the display, checks XTEST and the fail-safe, runs `send`, then pauses.
template <class Send>
InputResult act(Send&& send) {
    const Connection connection;
    Display* display = connection.display;
    if (!display) return cannot_open();
    if (!x11::has_extension(display, "XTEST"))
        return failure(std::string("XTEST extension missing on display ") + DisplayString(display));
    if (input_settings().fail_safe) {
        int x = 0, y = 0;
        if (pointer_in_corner(display, x, y)) return fail_safe_abort(x, y);
    }
    std::string error;
    if (!send(connection, error)) return failure(std::move(error));
    sleep_seconds_exactly(input_settings().pause_seconds);
    return {};
}

KeySym keysym_of(Key key) {
    switch (key) {
        case Key::control: return XK_Control_L;
        case Key::a: return XK_a;
        case Key::v: return XK_v;
        case Key::del: return XK_Delete;
        case Key::escape: return XK_Escape;
    }
    return NoSymbol;
}

const char* name_of(Key key) {
    switch (key) {
        case Key::control: return "Control_L";
        case Key::a: return "a";
        case Key::v: return "v";
        case Key::del: return "Delete";
        case Key::escape: return "Escape";
    }
    return "?";
}

// The Latin keysyms are looked up in every group of the keymap, so the keycode found is the one
// an application matches Ctrl+A or Ctrl+V against also while a Cyrillic group is active.
bool keycodes_of(Display* display, const std::vector<Key>& keys, std::vector<KeyCode>& codes, std::string& error) {
    for (const Key key : keys) {
        const KeyCode code = XKeysymToKeycode(display, keysym_of(key));
        if (code == 0) {
            error = std::string("XKeysymToKeycode: no key of the keyboard map gives ") + name_of(key);
            return false;
        }
        codes.push_back(code);
    }
    return true;
}

// Presses the keys in order and releases them in reverse; a key already down is released also
// when a later event fails, so no modifier is left held.
bool press_and_release(const Connection& c, const std::vector<KeyCode>& codes, std::string& error) {
    std::size_t down = 0;
    bool ok = true;
    for (; down < codes.size(); ++down) {
        if (!c.sent(XTestFakeKeyEvent(c.display, codes[down], True, CurrentTime), "XTestFakeKeyEvent", error)) {
            ok = false;
            break;
        }
    }
    std::string release_error;
    while (down > 0) {
        --down;
        if (!c.sent(XTestFakeKeyEvent(c.display, codes[down], False, CurrentTime), "XTestFakeKeyEvent",
                    release_error) &&
            ok) {
            ok = false;
            error = release_error;
        }
    }
    return ok;
}

InputResult keys(const std::vector<Key>& keys) {
    return act([&](const Connection& c, std::string& error) {
        std::vector<KeyCode> codes;
        return keycodes_of(c.display, keys, codes, error) && press_and_release(c, codes, error);
    });
}

}  // namespace

InputResult click(double x, double y) {
    // lround of a value beyond long's range is undefined; no screen is that large.
    constexpr double limit = 1 << 20;
    if (!(std::fabs(x) < limit && std::fabs(y) < limit))
        return failure("click: point (" + std::to_string(x) + ", " + std::to_string(y) + ") is off any screen");
    const int px = static_cast<int>(std::lround(x));
    const int py = static_cast<int>(std::lround(y));
    return act([&](const Connection& c, std::string& error) {
        Display* display = c.display;
        // XTest moves the pointer only as far as the screen's edge: a point past it would be
        // clicked on the edge instead.
        const int width = DisplayWidth(display, DefaultScreen(display));
        const int height = DisplayHeight(display, DefaultScreen(display));
        if (px < 0 || py < 0 || px >= width || py >= height) {
            error = "click: point (" + std::to_string(px) + ", " + std::to_string(py) + ") is off the " +
                    std::to_string(width) + "x" + std::to_string(height) + " screen";
            return false;
        }
        // Xvfb clicks there; a real server would move the pointer to a monitor's edge first.
        const Monitors shown = x11::monitors_of(display, DefaultRootWindow(display));
        if (shown.ok && !on_a_monitor(px, py, shown.monitors)) {
            error = "click: point (" + std::to_string(px) + ", " + std::to_string(py) + ") is on no monitor";
            return false;
        }
        return c.sent(XTestFakeMotionEvent(display, DefaultScreen(display), px, py, CurrentTime),
                      "XTestFakeMotionEvent", error) &&
               c.sent(XTestFakeButtonEvent(display, 1, True, CurrentTime), "XTestFakeButtonEvent", error) &&
               c.sent(XTestFakeButtonEvent(display, 1, False, CurrentTime), "XTestFakeButtonEvent", error);
    });
}

InputResult check_fail_safe() {
    if (!input_settings().fail_safe) return {};
    const Connection connection;
    if (!connection.display) return cannot_open();
    int x = 0, y = 0;
    if (pointer_in_corner(connection.display, x, y)) return fail_safe_abort(x, y);
    return {};
}

InputResult key_chord(Key modifier, Key key) { return keys({modifier, key}); }

InputResult key_press(Key key) { return keys({key}); }

}  // namespace sa::platform
