// Where a window of the application lies on the X screen: GTK 4 gives its elements' extents from
// its window's corner, and keeps SHOWING on a window that was minimised.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/atspi/atspi_internal.hpp"

namespace sa_atspi {

namespace {

// Kept open for the module's life: each lookup asks, and a connection costs more than the asking.
Display* display() {
    static Display* d = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        const char* name = std::getenv("DISPLAY");
        if (name != nullptr && *name != '\0') d = XOpenDisplay(nullptr);
    }
    return d;
}

bool failed_call = false;

int note_error(Display*, XErrorEvent*) {
    failed_call = true;
    return 0;
}

// A window that goes away while it is asked about raises an X error: noted, not fatal, and the
// handler the program had is back afterwards.
struct Trap {
    Trap() : previous(XSetErrorHandler(note_error)) { failed_call = false; }
    ~Trap() { XSetErrorHandler(previous); }
    int (*previous)(Display*, XErrorEvent*);
};

std::vector<unsigned char> property(Display* d, Window w, Atom name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> bytes;
    if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (actual == type && format > 0) {
            // Xlib hands 32-bit items as longs.
            const size_t item = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
            bytes.assign(data, data + count * item);
        }
        XFree(data);
    }
    return bytes;
}

std::vector<Window> clients(Display* d) {
    const Window root = DefaultRootWindow(d);
    const auto list = property(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW);
    std::vector<Window> windows(list.size() / sizeof(long));
    for (size_t i = 0; i < windows.size(); ++i) {
        long id = 0;
        std::memcpy(&id, list.data() + i * sizeof(long), sizeof id);
        windows[i] = static_cast<Window>(id);
    }
    if (!windows.empty()) return windows;
    // No window manager lists them: the top-level windows are the root's children.
    Window parent = 0, unused = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, root, &unused, &parent, &children, &count) && children != nullptr) {
        windows.assign(children, children + count);
        XFree(children);
    }
    return windows;
}

std::string title_of(Display* d, Window w) {
    auto t = property(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False));
    if (t.empty()) t = property(d, w, XA_WM_NAME, XA_STRING);
    return {t.begin(), t.end()};
}

}  // namespace

XPlace x_place(int pid, const std::string& title, int width, int height) {
    XPlace place;
    Display* d = display();
    if (d == nullptr) return place;
    const Trap trap;
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    for (Window w : clients(d)) {
        const auto p = property(d, w, pid_atom, XA_CARDINAL);
        long owner = 0;
        if (p.size() >= sizeof owner) std::memcpy(&owner, p.data(), sizeof owner);
        if (owner != pid || title_of(d, w) != title) continue;
        XWindowAttributes a{};
        Window child = 0;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(d, w, &a) || !XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child))
            continue;
        const bool same_size = a.width == width && a.height == height;
        // Of several windows of that title, the one of the frame's size.
        if (place.found && !same_size) continue;
        place = {true, x, y, a.map_state == IsViewable};
        if (same_size) break;
    }
    XSync(d, False);
    if (failed_call) place = {};
    return place;
}

}  // namespace sa_atspi
