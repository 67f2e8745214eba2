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

constexpr int CALL_MS = 800;     // each call on the tree
constexpr int BUS_MS = 1000;     // the bus checks before libatspi is let near it
constexpr int MAX_NODES = 5000;  // a walk of a tree without Collection stops there
constexpr int MAX_DEPTH = 64;
constexpr auto WALK_LIMIT = std::chrono::seconds(3);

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
    std::vector<Ref> children;
    int depth = 0;
    bool known = false;  // it answered
    std::string why;     // why not
    bool has(AtspiStateType s) const { return (states >> s) & 1u; }
};

DBusPendingCall* send(const Ref& to, const char* iface, const char* member, int first_type = DBUS_TYPE_INVALID, ...);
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

// The toolkit of the application found last (its Application.ToolkitName).
extern std::string app_toolkit;

void describe(std::vector<Node*>& nodes, bool children);
void name_nodes(std::vector<Node*>& nodes);
void locate(std::vector<Node*>& nodes);

// ---- Roles (roles.cpp).

const char* word_of(const Node& n);
std::vector<AtspiRole> roles_of(const char* word);

// ---- Handles (handles.cpp).

extern std::vector<Ref> handles;
int handle(const Ref& r);

// ---- The application (application.cpp).

extern Ref app;
extern int app_pid;
void forget_app();
int find_app(int pid, std::string& why);
int reach(int pid, char* err, size_t err_size);

// ---- The elements (elements.cpp).

int elements(int pid, sa_atspi_window_first first, const char* role, sa_atspi_name_wanted wanted, int showing_only,
             sa_atspi_element_sink sink, void* context, char* err, size_t err_size);
int text(int h, sa_atspi_text_sink sink, void* context, char* err, size_t err_size);
int act(int h, char* err, size_t err_size);
int set_text(int h, const char* text, char* err, size_t err_size);

}  // namespace sa_atspi
