// The process's one connection to the X display. Every action and question of a run (the display
// check, input, the hit tests, capture, the display's scale) goes through it: a connection of its
// own costs each of them the server's set-up and a reply for every extension asked again. It is
// opened by the first that needs it, never while the run waits for the messenger, and kept
// until the process ends. A connection whose server went away (a restarted X session), or one to
// another display than DISPLAY names now, is let go before use and a new one opened, as a fresh
// connection per action would have found it.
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

// The kept connection to the display DISPLAY names, opened when there is none; null when it
// cannot be opened (the next call tries again). Call it while a DisplayWait lives.
Display* kept_display();

// Changes whenever the kept connection is let go: what was set up on it (a shared memory
// segment) went with it.
unsigned long kept_generation();

// Whether the display's server has the extension. On the kept connection asked once: what a
// server offers does not change while a connection to it lives, and every action asks.
bool has_extension(Display* display, const char* name);

// The atoms of `names`, made where the server has none yet. On the kept connection each asked
// once: a server's atoms stay what they are while a connection to it lives.
void intern_atoms(Display* display, const char* const* names, int count, Atom* atoms);

// Whether the server is still at the other end, asked of the socket alone: an Xlib call on a
// connection whose server has gone would end the process.
bool still_connected(Display* display);

// One action's use of the kept connection: the display wait, and a trap for the errors of the
// action's requests, all of which the server has answered when it ends.
struct Connection {
    const DisplayWait wait;
    Display* display = nullptr;
    std::optional<XErrorTrap> errors;

    Connection() : display(kept_display()) {
        if (display) errors.emplace();
    }
    ~Connection() {
        if (!display) return;
        // The errors of requests still queued come in now, into this action's trap, not later
        // into Xlib's default handler, which would end the process. Events nobody asked for
        // (MappingNotify goes to every client) are dropped with them. When the server has
        // answered the last request already (a sync, a reply), every error came before that
        // answer: only the events read meanwhile are left to drop.
        if (NextRequest(display) - 1 != LastKnownRequestProcessed(display)) {
            XSync(display, True);
        } else {
            XEvent dropped;
            while (XEventsQueued(display, QueuedAlready) > 0) XNextEvent(display, &dropped);
        }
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
