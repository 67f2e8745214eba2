#include "platform/hit_test.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x_connection.hpp"
#include "platform/linux/x_error_trap.hpp"
#include "platform/linux/x_monitors.hpp"

namespace sa::platform {

namespace x11 {

Monitors monitors_of(Display* display, Window root) {
    const XErrorTrap errors;
    Monitors result;
    result.ok = true;
    int event = 0, error = 0, major = 0, minor = 0;
    // Asked by name first: the extension libraries keep a record per display that they free only
    // where the server has the extension.
    const bool randr = has_extension(display, "RANDR");
    const bool xinerama = has_extension(display, "XINERAMA");
    // RandR 1.5's list holds what `xrandr --setmonitor` defines as well as the outputs' CRTCs.
    if (randr && XRRQueryExtension(display, &event, &error) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        XRRMonitorInfo* list = XRRGetMonitors(display, root, True, &count);
        if (errors.caught()) return {false, "XRRGetMonitors: " + errors.first_error(), {}};
        for (int i = 0; list != nullptr && i < count; ++i)
            if (list[i].width > 0 && list[i].height > 0)
                result.monitors.push_back({list[i].x, list[i].y, list[i].width, list[i].height});
        if (list != nullptr) XRRFreeMonitors(list);
        if (!result.monitors.empty()) return result;
    }
    if (xinerama && XineramaQueryExtension(display, &event, &error) && XineramaIsActive(display)) {
        int count = 0;
        XineramaScreenInfo* screens = XineramaQueryScreens(display, &count);
        if (errors.caught()) return {false, "XineramaQueryScreens: " + errors.first_error(), {}};
        for (int i = 0; screens != nullptr && i < count; ++i)
            if (screens[i].width > 0 && screens[i].height > 0)
                result.monitors.push_back({screens[i].x_org, screens[i].y_org, screens[i].width, screens[i].height});
        if (screens != nullptr) XFree(screens);
        if (!result.monitors.empty()) return result;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, root, &attributes))
        return {false, "XGetWindowAttributes(root): " + (errors.caught() ? errors.first_error() : "refused"), {}};
    result.monitors.push_back({0, 0, attributes.width, attributes.height});
    return result;
}

}  // namespace x11

namespace {

using x11::Connection;

// A top-level's place, its border outside its width and height.
struct Frame {
    int x = 0, y = 0, width = 0, height = 0, border = 0;
};

// The questions asked about windows that may go away at any time: a call on a window that is
// gone fails (BadWindow, trapped), and `gone` records it, so that the answer is not built from
// half of a window.
struct Windows {
    // The atoms in one round trip, and on the kept connection once: a check runs before every
    // click and key.
    explicit Windows(Display* d) : display(d), root(DefaultRootWindow(d)) {
        static const char* names[] = {"WM_STATE",
                                      "_NET_WM_PID",
                                      "_NET_WM_NAME",
                                      "UTF8_STRING",
                                      "_NET_WM_WINDOW_TYPE",
                                      "_NET_WM_WINDOW_TYPE_DESKTOP",
                                      "_NET_ACTIVE_WINDOW",
                                      "_NET_SUPPORTING_WM_CHECK"};
        Atom atoms[8] = {};
        x11::intern_atoms(display, names, 8, atoms);
        wm_state = atoms[0], net_wm_pid = atoms[1], net_wm_name = atoms[2], utf8_string = atoms[3];
        window_type = atoms[4], type_desktop = atoms[5], active_window = atoms[6], supporting_check = atoms[7];
    }

    Display* display;
    Window root;
    Atom wm_state = 0;
    Atom net_wm_pid = 0;
    Atom net_wm_name = 0;
    Atom utf8_string = 0;
    Atom window_type = 0;
    Atom type_desktop = 0;
    Atom active_window = 0;
    Atom supporting_check = 0;
    bool gone = false;
    std::string failed;  // the first call that failed, with the X error's text

    void fail(const char* call, const x11::XErrorTrap& trap) {
        gone = true;
        if (failed.empty()) failed = std::string(call) + ": " + (trap.caught() ? trap.first_error() : "refused");
    }

    // The 32-bit items of a property of `type`; none when the window lacks it (`present`: whether
    // it has it at all, of any type).
    std::vector<unsigned long> items(Window window, Atom property, Atom type, bool* present = nullptr) {
        const x11::XErrorTrap trap;
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> result;
        if (XGetWindowProperty(display, window, property, 0, 64, False, type, &actual, &format, &count, &after,
                               &data) != Success ||
            trap.caught()) {
            fail("XGetWindowProperty", trap);
            return result;
        }
        if (present != nullptr) *present = actual != None;
        if (data != nullptr && actual == type && format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            result.assign(values, values + count);
        }
        if (data != nullptr) XFree(data);
        return result;
    }

    bool has_property(Window window, Atom property) {
        const x11::XErrorTrap trap;
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &actual, &format, &count,
                               &after, &data) != Success ||
            trap.caught()) {
            fail("XGetWindowProperty", trap);
            return false;
        }
        if (data != nullptr) XFree(data);
        return actual != 0;
    }

    std::optional<std::vector<Window>> children(Window window, Window* parent = nullptr) {
        const x11::XErrorTrap trap;
        Window root_return = 0, parent_return = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root_return, &parent_return, &list, &count) || trap.caught()) {
            fail("XQueryTree", trap);
            return std::nullopt;
        }
        std::vector<Window> result(list, list + count);
        if (list != nullptr) XFree(list);
        if (parent != nullptr) *parent = parent_return;
        return result;
    }

    // Where a top-level is, from one round trip (XGetWindowAttributes takes two).
    std::optional<Frame> geometry(Window window) {
        const x11::XErrorTrap trap;
        Window root_return = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(display, window, &root_return, &x, &y, &width, &height, &border, &depth) || trap.caught()) {
            fail("XGetGeometry", trap);
            return std::nullopt;
        }
        return Frame{x, y, static_cast<int>(width), static_cast<int>(height), static_cast<int>(border)};
    }

    std::optional<XWindowAttributes> attributes(Window window) {
        const x11::XErrorTrap trap;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display, window, &a) || trap.caught()) {
            fail("XGetWindowAttributes", trap);
            return std::nullopt;
        }
        return a;
    }

    // The child of the root that holds `window`: the window manager's frame, or the window
    // itself where nothing reparented it. 0: the root itself, or gone.
    Window top_level_of(Window window) {
        for (int depth = 0; window != 0 && window != root && depth < 64; ++depth) {
            Window parent = 0;
            if (!children(window, &parent)) return 0;
            if (parent == root) return window;
            window = parent;
        }
        return 0;
    }

    // The client on the way from `top` down to the deepest window at the point, when the point
    // lies inside it: a few round trips, where a search of the whole frame asks every one of
    // its decorations. 0 when none on the way has WM_STATE (the point on a title bar).
    Window client_at(Window top, int x, int y) {
        Window w = top;
        for (int depth = 0; w != 0 && depth < 16; ++depth) {
            if (has_property(w, wm_state)) return w;
            if (gone) return 0;
            const x11::XErrorTrap trap;
            int wx = 0, wy = 0;
            Window child = 0;
            if (!XTranslateCoordinates(display, root, w, x, y, &wx, &wy, &child) || trap.caught()) {
                fail("XTranslateCoordinates", trap);
                return 0;
            }
            w = child;
        }
        return 0;
    }

    // The client that holds `window` (the keyboard's focus may be one of its children): the
    // nearest window with WM_STATE on the way up to the top-level; 0 when none is.
    Window client_above(Window window, Window top) {
        for (int depth = 0; window != 0 && window != root && depth < 64; ++depth) {
            if (has_property(window, wm_state)) return window;
            if (gone || window == top) return 0;
            Window parent = 0;
            if (!children(window, &parent)) return 0;
            window = parent;
        }
        return 0;
    }

    // The program's own window in a top-level: the one with WM_STATE, which the window manager
    // sets on the windows it manages, as xprop and xdotool look for it; the top-level itself
    // where none has it (no window manager, an override-redirect popup).
    Window client_in(Window top) {
        std::deque<Window> queue{top};
        for (int visited = 0; !queue.empty() && visited < 256; ++visited) {
            const Window w = queue.front();
            queue.pop_front();
            if (has_property(w, wm_state)) return w;
            if (gone) return top;
            if (const auto below = children(w)) queue.insert(queue.end(), below->begin(), below->end());
            if (gone) return top;
        }
        return top;
    }

    ProcessId pid_of(Window window) {
        const auto pid = items(window, net_wm_pid, XA_CARDINAL);
        return pid.empty() ? 0 : static_cast<ProcessId>(pid[0]);
    }

    std::string title_of(Window window) {
        const x11::XErrorTrap trap;
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8_string, &actual, &format, &count,
                               &after, &data) == Success &&
            !trap.caught() && data != nullptr && actual == utf8_string && format == 8) {
            std::string title(reinterpret_cast<const char*>(data), count);
            XFree(data);
            return title;
        }
        if (data != nullptr) XFree(data);
        if (trap.caught()) {
            fail("XGetWindowProperty", trap);
            return {};
        }
        // WM_NAME in whichever encoding the program chose (STRING, COMPOUND_TEXT, UTF8_STRING).
        XTextProperty name{};
        std::string title;
        if (XGetWMName(display, window, &name) && !trap.caught() && name.value != nullptr) {
            char** list = nullptr;
            int n = 0;
            if (Xutf8TextPropertyToTextList(display, &name, &list, &n) >= Success && list != nullptr) {
                if (n > 0 && list[0] != nullptr) title = list[0];
                XFreeStringList(list);
            }
        }
        if (name.value != nullptr) XFree(name.value);
        if (trap.caught()) fail("XGetWMName", trap);
        return title;
    }

    // The window manager's own window, where it puts the focus when no program has it. Read
    // once per question: both the focus and the active window are compared with it.
    std::optional<Window> wm_check;
    bool is_window_managers(Window top) {
        if (!wm_check) {
            const auto check = items(root, supporting_check, XA_WINDOW);
            if (gone) return false;
            wm_check = check.empty() ? 0 : check[0];
        }
        return *wm_check != 0 && *wm_check == top;
    }

    bool is_desktop(Window client) {
        for (const unsigned long type : items(client, window_type, XA_ATOM))
            if (type == type_desktop) return true;
        return false;
    }

    DesktopWindow describe(Window top, Window client, const Frame& frame) {
        DesktopWindow w;
        if (is_desktop(client) || is_window_managers(top)) return w;
        w.any = true;
        w.rect = {frame.x, frame.y, frame.width + 2 * frame.border, frame.height + 2 * frame.border};
        w.pid = pid_of(client);
        w.title = title_of(client);
        const x11::XErrorTrap trap;
        Window owner = 0;
        if (XGetTransientForHint(display, client, &owner) && !trap.caught() && owner != 0 && owner != root)
            w.owner_pid = pid_of(owner);
        if (trap.caught()) fail("XGetTransientForHint", trap);
        return w;
    }
};

// A window that went away while it was asked about leaves a half answer: the question is
// asked again, of the desktop as it is then.
constexpr int attempts = 3;

std::string named(const DesktopWindow& w, Window id) {
    if (!w.title.empty()) return w.title;
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", id);
    return hex;
}

}  // namespace

Monitors monitors() {
    const Connection connection;
    if (!connection.display) return {false, x11::cannot_open_display(), {}};
    return x11::monitors_of(connection.display, DefaultRootWindow(connection.display));
}

WindowAtPoint window_at(int x, int y) {
    const Connection connection;
    if (!connection.display) return {false, x11::cannot_open_display(), {}};
    Windows windows(connection.display);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        windows.gone = false;
        windows.failed.clear();
        const auto stack = windows.children(windows.root);
        if (!stack) return {false, windows.failed, {}};
        WindowAtPoint result{true, {}, {}};
        // XQueryTree lists the root's children from the bottom of the stack to its top.
        for (auto it = stack->rbegin(); it != stack->rend(); ++it) {
            const auto a = windows.attributes(*it);
            if (!a) {  // gone meanwhile: not at the point any more
                windows.gone = false;
                continue;
            }
            if (a->map_state != IsViewable || a->c_class == InputOnly) continue;
            const int outer_width = a->width + 2 * a->border_width, outer_height = a->height + 2 * a->border_width;
            if (x < a->x || y < a->y || x >= a->x + outer_width || y >= a->y + outer_height) continue;
            Window client = windows.client_at(*it, x, y);
            if (windows.gone) break;
            if (client == 0) client = windows.client_in(*it);
            result.window = windows.describe(*it, client, {a->x, a->y, a->width, a->height, a->border_width});
            break;
        }
        if (!windows.gone) return result;
    }
    return {false, windows.failed, {}};
}

KeyboardFocus keyboard_focus() {
    const Connection connection;
    if (!connection.display) return {false, x11::cannot_open_display(), {}, true, {}};
    Windows windows(connection.display);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        windows.gone = false;
        windows.failed.clear();
        KeyboardFocus result{true, {}, {}, true, {}};
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(connection.display, &focus, &revert);
        Window top = 0, client = 0;
        if (focus != None && focus != PointerRoot && focus != windows.root) {
            top = windows.top_level_of(focus);
            if (windows.gone) continue;
            client = windows.client_above(focus, top);
            if (windows.gone) continue;
            if (client == 0) client = windows.client_in(top);
            if (const auto g = windows.geometry(top)) result.window = windows.describe(top, client, *g);
            if (windows.gone) continue;
            // The window manager holds the focus itself while no program has it.
            if (windows.is_window_managers(top)) top = 0;
        }

        // Where the window manager names the active window, it must be the one with the focus:
        // keys sent while the two disagree may land in either.
        bool listed = false;
        const auto active = windows.items(windows.root, windows.active_window, XA_WINDOW, &listed);
        if (windows.gone) continue;
        if (!listed) return result;
        const Window named_active = active.empty() ? 0 : active[0];
        Window active_top = 0;
        DesktopWindow active_window;
        // Most often it names the very window that has the focus, whose top-level is known.
        if (named_active != 0 && top != 0 && (named_active == client || named_active == focus || named_active == top))
            active_top = top;
        else if (named_active != 0) active_top = windows.top_level_of(named_active);
        // A window named active that is gone meanwhile is no answer either way.
        windows.gone = false;
        if (active_top == top) return result;
        // Described only when it disagrees, for the reason: the window it names is its client.
        if (active_top != 0)
            if (const auto g = windows.geometry(active_top))
                active_window = windows.describe(active_top, named_active, *g);
        windows.gone = false;
        result.agrees = false;
        const std::string focus_text = top != 0 ? "фокус ввода у окна «" + named(result.window, top) + "»"
                                                : std::string("фокус ввода ни у одного окна");
        result.why = named_active != 0 ? focus_text + ", а активным окно «" + named(active_window, named_active) +
                                             "» называет _NET_ACTIVE_WINDOW"
                                       : focus_text + ", а _NET_ACTIVE_WINDOW не называет активного окна";
        return result;
    }
    return {false, windows.failed, {}, true, {}};
}

}  // namespace sa::platform
