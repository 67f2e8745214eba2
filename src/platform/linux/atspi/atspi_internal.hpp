// The accessibility module. libatspi connects to the bus; the calls on the tree go out on its
// connection in batches, sent together and then answered, since one call after another costs a
// round trip each (about 0.1 ms: 150 elements with 8 properties took over 100 ms through
// libatspi's own calls). Collection finds a window's showing elements where the toolkit has it.
// What the module's files share; none of it leaves the module.
#pragma once

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/atspi/atspi_api.h"

namespace sa_atspi {

constexpr int CALL_MS = SA_ATSPI_ANSWER_MS;  // each call on the tree
constexpr int BUS_MS = 1000;                 // the bus checks before libatspi is let near it
constexpr int MAX_NODES = 5000;              // a listing stops there
constexpr int MAX_DEPTH = 64;
// Nodes asked about in one batch: what a lookup gives up at its end is never more than one
// batch's calls, which the application still answers after.
constexpr size_t CHUNK = 128;

const char* const ACCESSIBLE = "org.a11y.atspi.Accessible";
const char* const PROPERTIES = "org.freedesktop.DBus.Properties";

void put(char* to, size_t size, const std::string& text);
std::string dbus_why(const DBusError& e);

// ---- The bus (bus.cpp).

extern bool initialised;
// Empty once libatspi is connected to a bus that answers, or why none does.
std::string connect();
DBusConnection* bus();
void drain();

// ---- Objects on the bus, and batches of calls (calls.cpp).

struct Ref {
    std::string bus;
    std::string path;
    bool operator<(const Ref& o) const { return bus != o.bus ? bus < o.bus : path < o.path; }
    bool operator==(const Ref& o) const { return bus == o.bus && path == o.path; }
};

struct Node {
    Ref ref;
    Ref parent;
    std::string name, id;
    int child_count = 0;
    AtspiRole role = ATSPI_ROLE_INVALID;
    std::uint64_t states = 0;
    bool component = false, action = false, text = false, editable = false, collection = false;
    bool has_extents = false;
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<std::string> actions;
    bool first_action_named = false;  // actions[0] is the toolkit's own name, asked with the actions
    std::vector<Ref> children;
    int depth = 0;
    bool known = false;    // it answered
    bool located = false;  // its extents and actions were asked
    bool listed = false;   // its children were all asked
    std::string why;       // why not
    bool has(AtspiStateType s) const { return (states >> s) & 1u; }
};

// The time the calls of an operation have: each is waited for CALL_MS at most, and none past `until`.
using Clock = std::chrono::steady_clock;
extern Clock::time_point until;
void allow(int ms);  // from now
bool time_left();
// A part of what is left, for one phase; the rest is kept for what follows.
struct Narrow {
    explicit Narrow(Clock::time_point end);
    ~Narrow();
    Narrow(const Narrow&) = delete;
    Narrow& operator=(const Narrow&) = delete;
    Clock::time_point before;
};

// Null until the connection `bus` leaves a call unanswered for CALL_MS; then why, and it is never
// sent another call.
const std::string* not_answering(const std::string& bus);
// An operation that gave up calls to the application at its end, while it was silent: asked once
// more, until its silence reaches CALL_MS, so that a stopped program is known at once.
void settle(const Ref& root);

// Null when not sent: the time is up, or the connection does not answer.
DBusPendingCall* send(const Ref& to, const char* iface, const char* member, int first_type = DBUS_TYPE_INVALID, ...);
DBusPendingCall* send_message(const Ref& to, DBusMessage* m);  // m stays the caller's
// The reply, or null with the reason in `why`.
DBusMessage* wait(DBusPendingCall* p, const char* member, std::string& why);
std::string read_string(DBusMessageIter* it);
Ref read_ref(DBusMessageIter* it);
void read_variant(Node& n, const char* key, DBusMessage* r);

template <typename F>
void each_in_array(DBusMessage* r, F&& f) {
    DBusMessageIter it, a;
    if (!dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
    for (dbus_message_iter_recurse(&it, &a); dbus_message_iter_get_arg_type(&a) != DBUS_TYPE_INVALID;
         dbus_message_iter_next(&a))
        f(&a);
}

// The toolkit of the application found last (its Application.ToolkitName and Version),
// and whether its root offers Collection, which then its windows do as well.
extern std::string app_toolkit;
extern std::string app_toolkit_version;
extern bool app_collection;
// GTK 4 (4.8) sets SHOWING on its windows alone, and gives extents from its window's corner.
bool app_gtk4();

// Each asks the nodes from the first, a batch at a time, while there is time and the application
// answers: how many were asked (the rest are left as they were).
size_t describe(std::vector<Node*>& nodes, bool children);
size_t name_nodes(std::vector<Node*>& nodes);
size_t locate(std::vector<Node*>& nodes);

// The calls of one batch on one node, sent together with others and read after: what a node is
// (DESCRIBE), its children (CHILDREN), and its extents and actions' localized names (LOCATE; the
// toolkit's own action names take name_actions afterwards).
enum Ask : unsigned { DESCRIBE = 1, CHILDREN = 2, LOCATE = 4 };
struct Pending {
    unsigned asked = 0;
    DBusPendingCall *all = nullptr, *role = nullptr, *ifaces = nullptr, *states = nullptr, *kids = nullptr;
    std::vector<DBusPendingCall*> properties;
    // The first action's own name goes with the actions: most controls have one action, whose
    // name then takes no round trip of its own.
    DBusPendingCall *extents = nullptr, *actions = nullptr, *first_action = nullptr;
};
Pending send_asks(Node& n, unsigned what);
// What a batch's describing left unread (GetAll refused): asked property by property, in a
// batch of their own.
void read_asks(Node& n, Pending& p, std::vector<Node*>& without_all);
void ask_properties(std::vector<Node*>& nodes);
// The toolkit's own names of the nodes' actions: sent, then read.
struct ActionNames {
    std::vector<std::pair<Node*, dbus_int32_t>> asked;
    std::vector<DBusPendingCall*> calls;
};
ActionNames send_action_names(const std::vector<Node*>& nodes);
void read_action_names(ActionNames& names);

// ---- Windows on the X screen (frames.cpp).

struct XPlace {
    bool found = false;
    int x = 0, y = 0;       // the window's corner on the screen
    bool viewable = false;  // mapped, not minimised
};
// The X window of process `pid` with this title, of this size where several have it; none
// without an X display.
XPlace x_place(int pid, const std::string& title, int width, int height);
// The children of each node: all of them (GetChildren), or the first CROWD_ASKED of a node with
// more than CROWD. Qt takes seconds to answer GetChildren for 20,000 children and goes on after
// the caller gave up, holding up the next lookup; GetChildAtIndex costs GTK and Qt a pass over all
// the children each, so it serves for a few only.
constexpr int CROWD = 1000;
constexpr int CROWD_ASKED = 200;
void list_children(std::vector<Node*>& nodes);

// ---- Roles (roles.cpp).

const char* word_of(const Node& n);
std::vector<AtspiRole> roles_of(const char* word);

// ---- Handles (handles.cpp).

struct Handle {
    Ref ref;
    Ref window;  // the depth-0 window it was found in
    // What was added to the toolkit's extents to put them on the screen (GTK 4's are the window's).
    int dx = 0, dy = 0;
    // The action a click would trigger, chosen from the toolkit's names the lookup read; -1 when
    // it read none, and act asks them itself.
    int action = -1;
};
extern std::vector<Handle> handles;
int handle(const Handle& found);
// The action a user's click triggers among these toolkit names (default_action's choice): a
// toolkit lists it first, but Qt lists "Press" and "SetFocus" and Chromium may list others before
// "press", so the known words win. -1 for none.
int click_action(const std::vector<std::string>& names);

// ---- The application (application.cpp).

extern Ref app;
extern int app_pid;
void forget_app();
int find_app(int pid, std::string& why);
int reach(int pid, char* err, size_t err_size);

// ---- The elements (elements.cpp).

int elements(int pid, sa_atspi_window_first first, const char* role, sa_atspi_name_wanted wanted, int showing_only,
             int limit_ms, sa_atspi_element_sink sink, sa_atspi_note_sink cut, void* context, char* err,
             size_t err_size);
int text(int h, sa_atspi_text_sink sink, void* context, char* err, size_t err_size);
int act(int h, char* err, size_t err_size);
int set_text(int h, const char* text, char* err, size_t err_size);
int at_point(int h, int x, int y, char* other, size_t other_size, char* err, size_t err_size);
int focused(int h, char* err, size_t err_size);

}  // namespace sa_atspi
