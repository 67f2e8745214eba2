// One X connection for one action or question: between the actions of a run the program holds
// nothing open on the display, so a restarted X session or a closed display never leaves it with
// a dead connection. The display wait covers it from before it opens until after it is closed.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>

#include "platform/linux/display_wait.hpp"
#include "platform/linux/x_error_trap.hpp"

namespace sa::platform::x11 {

inline std::string cannot_open_display() {
    const char* name = XDisplayName(nullptr);
    return std::string("XOpenDisplay: cannot open display \"") + (name != nullptr ? name : "") + "\"";
}

struct Connection {
    const DisplayWait wait;
    Display* display = nullptr;
    std::optional<XErrorTrap> errors;

    Connection() {
        display = XOpenDisplay(nullptr);
        if (display) errors.emplace();
    }
    ~Connection() {
        if (!display) return;
        // Closing sends what is still queued; an error of that must not end the process either.
        XCloseDisplay(display);
        errors.reset();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A request Xlib only queues (XTestFake*): XSync makes the server's verdict on it known here.
    bool sent(int queued, const char* call, std::string& error) const {
        if (queued == 0) {
            error = std::string(call) + ": Xlib refused the request";
            return false;
        }
        XSync(display, False);
        if (errors->caught()) {
            error = std::string(call) + ": " + errors->first_error();
            return false;
        }
        return true;
    }
};

}  // namespace sa::platform::x11
