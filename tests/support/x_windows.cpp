/*
 * Finds, measures, moves and activates windows by running wmctrl, xwininfo and xprop and parsing
 * what they print; the active-window property and the input focus are set directly through Xlib. A
 * window manager acts some time after it is asked, so the waiting functions look again every 20
 * ms, for 250 rounds: 5 s of sleep, plus the time the tools take. All of it works on the display
 * that DISPLAY names at the moment of the call.
 */
#include "support/x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "support/x_desktop.hpp"

namespace test {

namespace {

// The number after `label` in a tool's output, or `fallback`.
long number_after(const std::string& text, const std::string& label, long fallback = 0) {
    const auto at = text.find(label);
    if (at == std::string::npos) return fallback;
    // strtol skips the blanks after the label, and base 0 accepts both decimal and 0x numbers.
    return std::strtol(text.c_str() + at + label.size(), nullptr, 0);
}

std::string hex(unsigned long window) {
    std::ostringstream s;
    s << "0x" << std::hex << window;
    return s.str();
}

}  // namespace

unsigned long wait_for_window(const std::string& title) {
    for (int i = 0; i < 250; ++i) {
        std::string listing;
        run_tool({"wmctrl", "-l"}, &listing);
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            // "<id> <desktop> <host> <title>"
            std::istringstream fields(line);
            std::string id, desktop, host;
            fields >> id >> desktop >> host;
            // The extraction stops in front of the blank after the host, so one blank is removed
            // and those within the title are kept: " My title" becomes "My title".
            std::string rest;
            std::getline(fields, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            if (rest == title) return std::stoul(id, nullptr, 16);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

sa::WindowRect outer_rect(unsigned long window) {
    std::string info, extents;
    run_tool({"xwininfo", "-id", hex(window)}, &info);
    run_tool({"xprop", "-id", hex(window), "_NET_FRAME_EXTENTS"}, &extents);
    long left = 0, right = 0, top = 0, bottom = 0;
    // xprop prints the extents as "= 1, 1, 20, 4" in the order left, right, top, bottom. Without
    // the property there is no " = " and all four stay 0.
    if (const auto eq = extents.find(" = "); eq != std::string::npos) {
        std::istringstream values(extents.substr(eq + 3));
        char comma = 0;
        values >> left >> comma >> right >> comma >> top >> comma >> bottom;
    }
    // The search minds case, so "Width:" below does not match "Border width:". With the extents 1,
    // 1, 20, 4 and no border, an inside of 200 by 100 at (101, 120) gives 202 by 124 at (100,
    // 100).
    const long border = number_after(info, "Border width:");
    return {static_cast<int>(number_after(info, "Absolute upper-left X:") - left - border),
            static_cast<int>(number_after(info, "Absolute upper-left Y:") - top - border),
            static_cast<int>(number_after(info, "Width:") + left + right + 2 * border),
            static_cast<int>(number_after(info, "Height:") + top + bottom + 2 * border)};
}

bool move_window(unsigned long window, int x, int y) {
    for (int i = 0; i < 250; ++i) {
        // The request is repeated every 25 rounds, about twice a second, in case an earlier one
        // had no effect. The two -1 keep the window's size.
        if (i % 25 == 0 && run_tool({"wmctrl", "-i", "-r", hex(window), "-e",
                                     "0," + std::to_string(x) + "," + std::to_string(y) + ",-1,-1"}) != 0)
            return false;
        const sa::WindowRect r = outer_rect(window);
        if (r.left == x && r.top == y) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool set_active_window_property(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    // Xlib expects format 32 data as an array of longs; Window is an unsigned long, so its address
    // will do.
    const Window value = window;
    // Only the property changes: neither the focus nor the stacking order follows from it.
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

bool set_input_focus(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

// PointerRoot is a constant the server accepts in place of a window id; the keyboard then follows
// the window under the pointer.
bool focus_pointer_root() { return set_input_focus(PointerRoot); }

}  // namespace test

namespace test {

namespace {

// The window ids a root property of type WINDOW lists, as xprop prints them.
std::vector<unsigned long> root_windows(const std::string& property) {
    std::string out;
    run_tool({"xprop", "-root", property}, &out);
    std::vector<unsigned long> ids;
    // Reading stops at the comma after each id and the search resumes behind its "0x", so
    // "0x1400003, 0x1600007" gives two ids. Output without any id gives an empty list.
    for (auto at = out.find("0x"); at != std::string::npos; at = out.find("0x", at + 2))
        ids.push_back(std::strtoul(out.c_str() + at, nullptr, 16));
    return ids;
}

}  // namespace

bool activate_window(unsigned long window) {
    if (run_tool({"wmctrl", "-i", "-a", hex(window)}) != 0) return false;
    for (int i = 0; i < 250; ++i) {
        const auto active = root_windows("_NET_ACTIVE_WINDOW");
        const auto stacking = root_windows("_NET_CLIENT_LIST_STACKING");
        // The stacking list runs from bottom to top, so its last entry is the topmost window. Both
        // properties must agree, as the manager may update one before the other.
        if (!active.empty() && active[0] == window && !stacking.empty() && stacking.back() == window) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace test

namespace test {

pid_t churn_windows(int left, int top) {
    const pid_t pid = ::fork();
    // The parent returns here, with -1 if the fork failed. The child never returns into the test's
    // code, and it opens its own connection because one cannot be shared across a fork.
    if (pid != 0) return pid;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) ::_exit(1);
    // Focusing a window the server has not shown yet is refused (BadMatch): no matter here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    for (;;) {
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), left, top, 200, 200, 0, 0, 0);
        XStoreName(d, w, "churn");
        XMapRaised(d, w);
        // Has the server handle the map request before the focus is asked for; the sync at the end
        // of the round does the same for the destruction, so requests do not pile up.
        XSync(d, False);
        XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
        XDestroyWindow(d, w);
        XSync(d, False);
    }
}

}  // namespace test
