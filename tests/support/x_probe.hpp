#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <sys/types.h>

// Test-side views of an X display: what a window received, who owns a selection, what a
// pasting application gets from it.
namespace test {

using namespace std::chrono_literals;

// A connection of the test's own to the display named by DISPLAY.
struct XConnection {
    XConnection();
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Atom atom(const std::string& name) const;
    std::string name(Atom atom) const;

    Display* display = nullptr;
};

// Waits for an event that `wanted` accepts, taking it off the queue and leaving the others there.
bool wait_for_event(Display* display, const std::function<bool(const XEvent&)>& wanted, XEvent& event,
                    std::chrono::milliseconds timeout = 5s);

// One pointer or key event as the receiving window saw it.
struct ReceivedEvent {
    int type = 0;      // ButtonPress, ButtonRelease, KeyPress, KeyRelease
    int x = 0, y = 0;  // in the window
    int x_root = 0, y_root = 0;
    unsigned button = 0;
    unsigned keycode = 0;
    unsigned state = 0;
    unsigned long keysym = 0;  // the keycode's first-level symbol in the group the event carried
};

// A plain mapped window with the keyboard focus that records the pointer and key events sent to it.
struct EventWindow {
    EventWindow(XConnection& x, int left, int top, int width, int height);
    ~EventWindow();
    EventWindow(const EventWindow&) = delete;
    EventWindow& operator=(const EventWindow&) = delete;

    // Every event received so far: a marker sent through the server after the action comes back
    // behind everything the action caused.
    std::vector<ReceivedEvent> take();

    XConnection& x;
    Window window = 0;
};

void park_pointer(Display* display, int x, int y);

int active_group(Display* display);
void lock_group(Display* display, int group);
// Found by scanning the keymap's group `group`, independently of XKeysymToKeycode; 0 if none.
unsigned keycode_in_group(Display* display, unsigned long keysym, int group);

// What a requestor gets when it converts a selection to a target.
struct SelectionReply {
    bool answered = false;  // a SelectionNotify came back
    bool refused = false;   // it named no property
    bool incr = false;      // the data came in pieces
    std::string type;
    int format = 0;
    std::string bytes;                 // format 8
    std::vector<unsigned long> items;  // format 32
};

// A pasting application's side of the selection protocol, INCR included.
struct SelectionReader {
    explicit SelectionReader(XConnection& x);
    ~SelectionReader();
    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

    // Asks for `target` and waits for the owner's answer; an INCR answer is acknowledged, which
    // starts the transfer, and `finish` collects the pieces.
    SelectionReply request(const std::string& target, const std::string& selection = "CLIPBOARD");
    void finish(SelectionReply& reply);
    SelectionReply read(const std::string& target, const std::string& selection = "CLIPBOARD");

    XConnection& x;
    Window window = 0;
    Atom property = 0;
};

// The pid a selection's owner window announces in _NET_WM_PID; 0 if none.
pid_t selection_owner_pid(XConnection& x, const std::string& selection = "CLIPBOARD");

}  // namespace test
