/*
 * Looks at an X display from a client's side through one XConnection, which the windows here
 * borrow by reference and which must outlive them. Both EventWindow and SelectionReader get their
 * events through wait_for_event, from the one queue of that connection. EventWindow::take empties
 * this queue up to its marker, whichever window the events belong to, so a selection transfer
 * should not be under way on the same connection. A selection is read by `request` and then
 * `finish`, or by `read`, which does both.
 */
#include "support/x_probe.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <climits>
#include <stdexcept>

#include <poll.h>

namespace test {

XConnection::XConnection() {
    display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("the test cannot open its display");
}

XConnection::~XConnection() { XCloseDisplay(display); }

Atom XConnection::atom(const std::string& name) const { return XInternAtom(display, name.c_str(), False); }

std::string XConnection::name(Atom atom) const {
    // None is no atom to the server, which would answer the query with a BadAtom error.
    if (atom == None) return "None";
    char* text = XGetAtomName(display, atom);
    std::string result = text ? text : "";
    XFree(text);
    return result;
}

// The queue is searched before the clock is looked at, so an event already there is found even
// with a zero timeout. `wanted` runs inside XCheckIfEvent and must not call Xlib itself. On a
// timeout the result is false and `event` holds nothing to use.
bool wait_for_event(Display* display, const std::function<bool(const XEvent&)>& wanted, XEvent& event,
                    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Xlib takes a plain function pointer, which a lambda with captures cannot become, so `wanted`
    // travels through the XPointer argument.
    const auto predicate = [](Display*, XEvent* e, XPointer arg) -> Bool {
        return (*reinterpret_cast<const std::function<bool(const XEvent&)>*>(arg))(*e) ? True : False;
    };
    for (;;) {
        if (XCheckIfEvent(display, &event, predicate,
                          reinterpret_cast<XPointer>(const_cast<std::function<bool(const XEvent&)>*>(&wanted))))
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // The wait is cut into slices of at most 50 ms, after each of which the queue is searched
        // again; with 20 ms left, it is 20.
        XFlush(display);
        pollfd p = {ConnectionNumber(display), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    }
}

EventWindow::EventWindow(XConnection& connection, int left, int top, int width, int height) : x(connection) {
    Display* d = x.display;
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), left, top, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, WhitePixel(d, DefaultScreen(d)));
    XSelectInput(d, window, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapRaised(d, window);
    XEvent event;
    // Focusing a window that is not viewable is a BadMatch error, so the focus waits for
    // MapNotify, which StructureNotifyMask brings.
    if (!wait_for_event(
            d, [&](const XEvent& e) { return e.type == MapNotify && e.xmap.window == window; }, event))
        throw std::runtime_error("the test window was not mapped");
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
}

EventWindow::~EventWindow() { XDestroyWindow(x.display, window); }

std::vector<ReceivedEvent> EventWindow::take() {
    Display* d = x.display;
    XEvent marker = {};
    marker.xclient.type = ClientMessage;
    marker.xclient.window = window;
    marker.xclient.message_type = x.atom("SA_TEST_MARKER");
    marker.xclient.format = 32;
    // With an empty event mask the server sends the event to the client that created the window,
    // which is this connection.
    XSendEvent(d, window, False, NoEventMask, &marker);
    XFlush(d);
    std::vector<ReceivedEvent> received;
    for (;;) {
        XEvent event;
        if (!wait_for_event(
                d, [](const XEvent&) { return true; }, event))
            throw std::runtime_error("the test window's marker did not come back");
        if (event.type == ClientMessage && event.xclient.message_type == marker.xclient.message_type) break;
        ReceivedEvent r;
        r.type = event.type;
        if (event.type == ButtonPress || event.type == ButtonRelease) {
            const XButtonEvent& b = event.xbutton;
            // The position inside the window is recorded for buttons only; for keys `x` and `y`
            // stay 0.
            r.x = b.x, r.y = b.y, r.x_root = b.x_root, r.y_root = b.y_root;
            r.button = b.button, r.state = b.state;
        } else if (event.type == KeyPress || event.type == KeyRelease) {
            const XKeyEvent& k = event.xkey;
            r.x_root = k.x_root, r.y_root = k.y_root;
            r.keycode = k.keycode, r.state = k.state;
            // The group sits in bits 13 and 14 of the state: 0x2001, Shift in the second group,
            // gives group 1. Level 0 is asked for whatever the modifiers, so Shift+a is reported
            // as the symbol of plain a.
            r.keysym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(k.keycode), XkbGroupForCoreState(k.state), 0);
        } else {
            // Structure notices such as MapNotify arrive too, because of the window's event mask,
            // and are dropped.
            continue;
        }
        received.push_back(r);
    }
    return received;
}

// With no source window the move is unconditional, and with the root as destination the
// coordinates are those of the screen.
void park_pointer(Display* display, int x, int y) {
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
}

int active_group(Display* display) {
    XkbStateRec state = {};
    XkbGetState(display, XkbUseCoreKbd, &state);
    return state.group;
}

// The sync makes the lock take effect before the caller's next step, even one made over another
// connection.
void lock_group(Display* display, int group) {
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(display, False);
}

unsigned keycode_in_group(Display* display, unsigned long keysym, int group) {
    int min = 0, max = 0;
    XDisplayKeycodes(display, &min, &max);
    // The lowest matching keycode wins. Only level 0 is compared, so a symbol that needs Shift is
    // not found. 0 can stand for "none" because X keycodes start at 8.
    for (int code = min; code <= max; ++code)
        if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), group, 0) == keysym)
            return static_cast<unsigned>(code);
    return 0;
}

SelectionReader::SelectionReader(XConnection& connection) : x(connection) {
    Display* d = x.display;
    // The window is never mapped: it only serves as the requestor, on which the owner stores its
    // answer. PropertyChangeMask is there for the pieces of an INCR transfer.
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window, PropertyChangeMask);
    property = x.atom("SA_TEST_SELECTION");
}

SelectionReader::~SelectionReader() { XDestroyWindow(x.display, window); }

namespace {

// Reads and deletes the reader's property; false if it was not there.
bool take_property(XConnection& x, Window window, Atom property, SelectionReply& reply, std::string& bytes,
                   std::vector<unsigned long>& items) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 4-byte units, so this asks for the whole value at once. True deletes the
    // property once it has been read, which in an INCR transfer is the owner's signal to write the
    // next piece.
    if (XGetWindowProperty(x.display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
        return false;
    // The call succeeds for a missing property as well and reports that by the type None.
    if (type == None) return false;
    reply.type = x.name(type);
    reply.format = format;
    if (format == 8) bytes.assign(reinterpret_cast<char*>(data), count);
    if (format == 32) {
        // Xlib hands out format 32 items as longs, even where a long has 8 bytes, so they must not
        // be read as 32-bit integers.
        const long* values = reinterpret_cast<const long*>(data);
        items.assign(values, values + count);
    }
    XFree(data);
    return true;
}

}  // namespace

SelectionReply SelectionReader::request(const std::string& target, const std::string& selection) {
    Display* d = x.display;
    SelectionReply reply;
    XConvertSelection(d, x.atom(selection), x.atom(target), property, window, CurrentTime);
    XEvent event;
    if (!wait_for_event(
            d, [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == window; }, event))
        return reply;
    reply.answered = true;
    if (event.xselection.property == None) {
        reply.refused = true;
        return reply;
    }
    // The owner's writes came before its SelectionNotify: their notices are stale from here on.
    XSync(d, False);
    while (XCheckTypedWindowEvent(d, window, PropertyNotify, &event)) {}
    std::vector<unsigned long> items;
    if (!take_property(x, window, property, reply, reply.bytes, items)) return reply;
    // An INCR property holds only a lower bound of the size, not data, so its item is not copied
    // into the reply. The type is cleared because the real one comes with the pieces.
    if (reply.type == "INCR") {
        reply.incr = true;
        reply.type.clear();
        return reply;
    }
    reply.items = items;
    return reply;
}

void SelectionReader::finish(SelectionReply& reply) {
    // Does nothing for a reply that arrived whole, so `read` can call it without checking.
    if (!reply.incr) return;
    Display* d = x.display;
    for (;;) {
        XEvent event;
        if (!wait_for_event(
                d,
                [&](const XEvent& e) {
                    // Deleting the property raises a PropertyNotify too, with the state
                    // PropertyDelete; only new values announce a piece.
                    return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                           e.xproperty.state == PropertyNewValue;
                },
                event)) {
            // The time limit holds for each piece, not for the whole transfer. The bytes collected
            // so far stay in the reply, so `answered` has to be checked before they are used.
            reply.answered = false;
            return;
        }
        std::string piece;
        std::vector<unsigned long> items;
        if (!take_property(x, window, property, reply, piece, items)) continue;
        // An empty piece ends the transfer: pieces of 3, 2 and 0 bytes leave 5 in `bytes`.
        if (piece.empty()) return;
        reply.bytes += piece;
    }
}

SelectionReply SelectionReader::read(const std::string& target, const std::string& selection) {
    SelectionReply reply = request(target, selection);
    finish(reply);
    return reply;
}

pid_t selection_owner_pid(XConnection& x, const std::string& selection) {
    const Window owner = XGetSelectionOwner(x.display, x.atom(selection));
    if (owner == None) return 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    // Reads a single item and, with False, leaves the property in place, since it belongs to the
    // owner.
    if (XGetWindowProperty(x.display, owner, x.atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (format == 32 && count == 1) pid = static_cast<pid_t>(*reinterpret_cast<const long*>(data));
        XFree(data);
    }
    return pid;
}

}  // namespace test
