#include "platform/linux/selection_server.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/linux/x_error_trap.hpp"

namespace sa::platform::x11 {

namespace {

enum AtomIndex { clipboard, targets, timestamp, utf8_string, text_plain_utf8, text, incr, net_wm_pid, atom_count };

constexpr const char* atom_names[atom_count] = {
    "CLIPBOARD", "TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "INCR", "_NET_WM_PID"};

// One reply sent in pieces: the requestor deletes the property after reading each piece.
struct Transfer {
    Window requestor = 0;
    Atom property = 0;
    Atom type = 0;
    std::size_t offset = 0;
};

struct Keeper {
    Display* display = nullptr;
    Window window = 0;
    Time acquired = 0;
    Atom atoms[atom_count] = {};
    std::string_view text;
    std::size_t chunk = 0;  // the largest reply sent in one property
    std::vector<Transfer> transfers;
    // Requestors may vanish mid-transfer; their windows' errors must not end the keeper.
    XErrorTrap* errors = nullptr;
};

// The display is gone: nothing left to serve, and nothing of the keeper's to flush or run at exit.
int display_lost(Display*) { ::_exit(0); }

std::size_t reply_limit(Display* display) {
    long units = XExtendedMaxRequestSize(display);
    if (units == 0) units = XMaxRequestSize(display);
    // Room for the ChangeProperty request's own fields.
    const std::size_t server_limit = static_cast<std::size_t>(units) * 4 - 100;
    // One property of many megabytes would make the server and the requestor hold it all at once;
    // larger texts go in pieces.
    constexpr std::size_t piece = 64 * 1024;
    return std::min(server_limit, piece);
}

bool is_text_target(const Keeper& k, Atom target) {
    return target == k.atoms[utf8_string] || target == k.atoms[text_plain_utf8] || target == XA_STRING ||
           target == k.atoms[text];
}

// The bytes go out unchanged for every text target: UTF-8 is what the toolkits ask for first, and a
// client that asks for STRING gets the same bytes rather than a lossy Latin-1 conversion.
Atom reply_type(const Keeper& k, Atom target) {
    if (target == XA_STRING) return XA_STRING;
    if (target == k.atoms[text_plain_utf8]) return k.atoms[text_plain_utf8];
    return k.atoms[utf8_string];
}

void stop_watching(Keeper& k, Window requestor) {
    const bool still_used = std::any_of(k.transfers.begin(), k.transfers.end(),
                                        [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_used) XSelectInput(k.display, requestor, NoEventMask);
}

void drop_transfers(Keeper& k, Window requestor) {
    std::erase_if(k.transfers, [&](const Transfer& t) { return t.requestor == requestor; });
}

void start_transfer(Keeper& k, Window requestor, Atom property, Atom type) {
    std::erase_if(k.transfers, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    // Watch before announcing, so that the requestor's first delete cannot come unseen.
    XSelectInput(k.display, requestor, PropertyChangeMask | StructureNotifyMask);
    const long size = static_cast<long>(k.text.size());
    XChangeProperty(k.display, requestor, property, k.atoms[incr], 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    k.transfers.push_back({requestor, property, type, 0});
}

// The requestor deleted a property: the next piece, or the empty one that ends the transfer.
void continue_transfer(Keeper& k, Window requestor, Atom property) {
    const auto it = std::find_if(k.transfers.begin(), k.transfers.end(),
                                 [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    if (it == k.transfers.end()) return;
    const std::size_t left = k.text.size() - it->offset;
    const std::size_t n = std::min(left, k.chunk);
    XChangeProperty(k.display, requestor, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(k.text.data() + it->offset), static_cast<int>(n));
    it->offset += n;
    if (n == 0) {
        k.transfers.erase(it);
        stop_watching(k, requestor);
    }
}

void answer(Keeper& k, const XSelectionRequestEvent& request) {
    XSelectionEvent reply = {};
    reply.type = SelectionNotify;
    reply.display = k.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Obsolete clients name no property; ICCCM has the target serve as its name.
    const Atom property = request.property != None ? request.property : request.target;
    // Requests timed before the keeper took the selection are refused by the server itself, which
    // compares its timestamps across their wrap-around.
    const bool ours = request.selection == k.atoms[clipboard] && request.owner == k.window;
    if (ours && request.target == k.atoms[targets]) {
        const Atom offered[] = {k.atoms[targets],         k.atoms[timestamp], k.atoms[utf8_string],
                                k.atoms[text_plain_utf8], XA_STRING,          k.atoms[text]};
        XChangeProperty(k.display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), std::size(offered));
        reply.property = property;
    } else if (ours && request.target == k.atoms[timestamp]) {
        const long time = static_cast<long>(k.acquired);
        XChangeProperty(k.display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        reply.property = property;
    } else if (ours && is_text_target(k, request.target)) {
        const Atom type = reply_type(k, request.target);
        if (k.text.size() > k.chunk) {
            start_transfer(k, request.requestor, property, type);
        } else {
            XChangeProperty(k.display, request.requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(k.text.data()), static_cast<int>(k.text.size()));
        }
        reply.property = property;
    }
    XSendEvent(k.display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
}

[[noreturn]] void serve(Keeper& k) {
    for (;;) {
        XEvent event;
        XNextEvent(k.display, &event);
        switch (event.type) {
            case SelectionRequest: answer(k, event.xselectionrequest); break;
            case SelectionClear:
                if (event.xselectionclear.window == k.window && event.xselectionclear.selection == k.atoms[clipboard])
                    ::_exit(0);
                break;
            case PropertyNotify:
                if (event.xproperty.state == PropertyDelete)
                    continue_transfer(k, event.xproperty.window, event.xproperty.atom);
                break;
            case DestroyNotify: drop_transfers(k, event.xdestroywindow.window); break;
            default: break;
        }
        for (const XID window : k.errors->take_resources()) drop_transfers(k, window);
    }
}

// The keeper serves one selection in a process of its own: its connection is the process's.
Keeper keeper;

}  // namespace

std::string prepare_clipboard_owner() {
    Keeper& k = keeper;
    if (k.window != 0) return {};
    k.display = XOpenDisplay(nullptr);
    if (!k.display) return std::string("XOpenDisplay: cannot open display \"") + XDisplayName(nullptr) + "\"";
    XSetIOErrorHandler(display_lost);
    // Requestors' errors are caught for as long as the keeper serves.
    static XErrorTrap errors;
    k.errors = &errors;
    if (!XInternAtoms(k.display, const_cast<char**>(atom_names), atom_count, False, k.atoms))
        return "XInternAtoms: the X server did not create the clipboard's atoms";
    k.chunk = reply_limit(k.display);

    const Window window = XCreateSimpleWindow(k.display, DefaultRootWindow(k.display), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(k.display, window, PropertyChangeMask);
    XSync(k.display, False);
    if (errors.caught()) return "XCreateSimpleWindow: the X server refused the window";
    k.window = window;
    return {};
}

std::string serve_clipboard(std::string_view text, const std::function<void()>& owned) {
    if (std::string why = prepare_clipboard_owner(); !why.empty()) return why;
    Keeper& k = keeper;
    k.text = text;
    // ICCCM asks for the time of a real event, not CurrentTime, when taking a selection: a
    // property change on the keeper's own window yields one, taken now rather than when the
    // window was made, so that no selection the user took since then is older than it. Its pid
    // tells who holds the text.
    const long pid = ::getpid();
    XChangeProperty(k.display, k.window, k.atoms[net_wm_pid], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XEvent event;
    XWindowEvent(k.display, k.window, PropertyChangeMask, &event);
    k.acquired = event.xproperty.time;

    XSetSelectionOwner(k.display, k.atoms[clipboard], k.window, k.acquired);
    if (XGetSelectionOwner(k.display, k.atoms[clipboard]) != k.window)
        return "XSetSelectionOwner: the X server did not give the CLIPBOARD selection to this program";
    owned();
    serve(k);
}

}  // namespace sa::platform::x11
