// The accessibility module. libatspi connects to the bus; the calls on the tree go out on its
// connection in batches, sent together and then answered, since one call after another costs a
// round trip each (about 0.1 ms: 150 elements with 8 properties took over 100 ms through
// libatspi's own calls). Collection finds a window's showing elements where the toolkit has it.
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/linux/atspi/atspi_api.h"

namespace {

constexpr int CALL_MS = 800;     // each call on the tree
constexpr int BUS_MS = 1000;     // the bus checks before libatspi is let near it
constexpr int MAX_NODES = 5000;  // a walk of a tree without Collection stops there
constexpr int MAX_DEPTH = 64;
constexpr auto WALK_LIMIT = std::chrono::seconds(3);

const char* const ACCESSIBLE = "org.a11y.atspi.Accessible";
const char* const PROPERTIES = "org.freedesktop.DBus.Properties";

void put(char* to, size_t size, const std::string& text) {
    if (size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

std::string dbus_why(const DBusError& e) {
    return std::string(e.message ? e.message : (e.name ? e.name : "неизвестная ошибка"));
}

// ---- The bus, checked with time limits: libatspi waits 25 s for an address and, finding no bus,
// ends the process (g_error in atspi_get_desktop).

DBusMessage* bus_call(DBusConnection* c, const char* dest, const char* path, const char* iface, const char* member,
                      std::string& why) {
    DBusMessage* m = dbus_message_new_method_call(dest, path, iface, member);
    DBusError e;
    dbus_error_init(&e);
    DBusMessage* r = dbus_connection_send_with_reply_and_block(c, m, BUS_MS, &e);
    dbus_message_unref(m);
    if (r == nullptr) {
        why = std::string(iface) + "." + member + ": " + dbus_why(e);
        dbus_error_free(&e);
    }
    return r;
}

// A private connection that has said Hello: dbus_bus_register would wait 25 s for a bus that
// accepts the connection and never answers.
DBusConnection* open_bus(const std::string& address, std::string& why) {
    DBusError e;
    dbus_error_init(&e);
    DBusConnection* c = dbus_connection_open_private(address.c_str(), &e);
    if (c == nullptr) {
        why = "dbus_connection_open_private: " + dbus_why(e);
        dbus_error_free(&e);
        return nullptr;
    }
    DBusMessage* r = bus_call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", why);
    if (r == nullptr) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
        return nullptr;
    }
    dbus_message_unref(r);
    return c;
}

// The address a GTK or Qt program on this X display uses first, as libatspi reads it.
std::string x_root_address() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return {};
    std::string address;
    const Atom atom = XInternAtom(d, "AT_SPI_BUS", True);
    if (atom != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 4096, False, XA_STRING, &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr) {
            if (type == XA_STRING && format == 8) address.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
    }
    XCloseDisplay(d);
    return address;
}

// The session bus as libdbus finds it, without its autolaunch, which may start a bus of its own.
std::string session_address(std::string& why) {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && *a != '\0') return a;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run != '\0') {
        const std::string path = std::string(run) + "/bus";
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
    }
    why = "сеансовой шины D-Bus нет (DBUS_SESSION_BUS_ADDRESS не задан, нет $XDG_RUNTIME_DIR/bus)";
    return {};
}

std::string session_a11y_address(std::string& why) {
    const std::string session = session_address(why);
    if (session.empty()) return {};
    std::string open_why;
    DBusConnection* c = open_bus(session, open_why);
    if (c == nullptr) {
        why = "сеансовая шина D-Bus (" + session + "): " + open_why;
        return {};
    }
    std::string address;
    if (DBusMessage* r = bus_call(c, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", why)) {
        const char* a = nullptr;
        if (dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
            dbus_message_get_args(r, nullptr, DBUS_TYPE_STRING, &a, DBUS_TYPE_INVALID) && a != nullptr)
            address = a;
        else why = "org.a11y.Bus.GetAddress: ответ без адреса";
        dbus_message_unref(r);
    }
    dbus_connection_close(c);
    dbus_connection_unref(c);
    return address;
}

// The accessibility bus, in libatspi's order (AT_SPI_BUS_ADDRESS, the X root window's AT_SPI_BUS,
// the session bus's org.a11y.Bus), each tried with a time limit. Empty, or why none answers.
std::string check_bus() {
    std::vector<std::pair<std::string, std::string>> tried;  // where, why not
    auto try_address = [&](const std::string& where, const std::string& address) {
        std::string why;
        if (DBusConnection* c = open_bus(address, why)) {
            dbus_connection_close(c);
            dbus_connection_unref(c);
            // libatspi looks the address up again, without time limits: it gets the one that
            // answered.
            ::setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
            return true;
        }
        tried.emplace_back(where + " " + address, why);
        return false;
    };
    if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a != nullptr && *a != '\0') {
        if (try_address("AT_SPI_BUS_ADDRESS", a)) return {};
    }
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0' && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        const std::string a = x_root_address();
        if (!a.empty() && try_address("AT_SPI_BUS корневого окна X", a)) return {};
    }
    std::string why;
    const std::string a = session_a11y_address(why);
    if (!a.empty() && try_address("org.a11y.Bus.GetAddress", a)) return {};
    if (a.empty()) tried.emplace_back("", why);
    std::string text = "шина доступности не отвечает: ";
    for (size_t i = 0; i < tried.size(); ++i) {
        if (i > 0) text += "; ";
        text += tried[i].first.empty() ? tried[i].second : tried[i].first + ": " + tried[i].second;
    }
    return text;
}

bool initialised = false;

std::string connect() {
    if (initialised) return {};
    if (std::string why = check_bus(); !why.empty()) return why;
    atspi_init();
    atspi_set_timeout(CALL_MS, 2 * CALL_MS);
    initialised = true;
    return {};
}

DBusConnection* bus() { return atspi_get_a11y_bus(); }

// Messages the connection received for libatspi (its cache's signals) are handled, not left
// to pile up: the module runs no main loop.
void drain() {
    if (DBusConnection* c = bus()) {
        while (dbus_connection_dispatch(c) == DBUS_DISPATCH_DATA_REMAINS) {}
    }
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

// ---- Objects on the bus, and batches of calls on them.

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

DBusPendingCall* send(const Ref& to, const char* iface, const char* member, int first_type = DBUS_TYPE_INVALID, ...) {
    DBusMessage* m = dbus_message_new_method_call(to.bus.c_str(), to.path.c_str(), iface, member);
    if (m == nullptr) return nullptr;
    if (first_type != DBUS_TYPE_INVALID) {
        va_list args;
        va_start(args, first_type);
        dbus_message_append_args_valist(m, first_type, args);
        va_end(args);
    }
    DBusPendingCall* p = nullptr;
    if (!dbus_connection_send_with_reply(bus(), m, &p, CALL_MS)) p = nullptr;
    dbus_message_unref(m);
    return p;
}

// The reply, or null with the reason in `why`.
DBusMessage* wait(DBusPendingCall* p, const char* member, std::string& why) {
    if (p == nullptr) {
        why = std::string(member) + ": сообщение не отправлено";
        return nullptr;
    }
    dbus_pending_call_block(p);
    DBusMessage* r = dbus_pending_call_steal_reply(p);
    dbus_pending_call_unref(p);
    if (r == nullptr) {
        why = std::string(member) + ": нет ответа";
        return nullptr;
    }
    if (dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_ERROR) {
        DBusError e;
        dbus_error_init(&e);
        dbus_set_error_from_message(&e, r);
        why = std::string(member) + ": " + dbus_why(e);
        dbus_error_free(&e);
        dbus_message_unref(r);
        return nullptr;
    }
    return r;
}

std::string read_string(DBusMessageIter* it) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRING &&
        dbus_message_iter_get_arg_type(it) != DBUS_TYPE_OBJECT_PATH)
        return {};
    const char* s = nullptr;
    dbus_message_iter_get_basic(it, &s);
    return s ? s : "";
}

Ref read_ref(DBusMessageIter* it) {  // (so)
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT) return {};
    DBusMessageIter s;
    dbus_message_iter_recurse(it, &s);
    Ref r;
    r.bus = read_string(&s);
    dbus_message_iter_next(&s);
    r.path = read_string(&s);
    return r;
}

void read_property(Node& n, const std::string& key, DBusMessageIter* value) {
    if (key == "Name") n.name = read_string(value);
    if (key == "AccessibleId") n.id = read_string(value);
    if (key == "Parent") n.parent = read_ref(value);
    if (key == "ChildCount" && dbus_message_iter_get_arg_type(value) == DBUS_TYPE_INT32) {
        dbus_int32_t c = 0;
        dbus_message_iter_get_basic(value, &c);
        n.child_count = c;
    }
}

void read_all(Node& n, DBusMessage* r) {  // a{sv}
    DBusMessageIter it, dict;
    if (!dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
    for (dbus_message_iter_recurse(&it, &dict); dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&dict)) {
        DBusMessageIter entry, value;
        dbus_message_iter_recurse(&dict, &entry);
        const std::string key = read_string(&entry);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &value);
        read_property(n, key, &value);
    }
}

void read_variant(Node& n, const char* key, DBusMessage* r) {
    DBusMessageIter it, value;
    if (!dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT) return;
    dbus_message_iter_recurse(&it, &value);
    read_property(n, key, &value);
}

template <typename F>
void each_in_array(DBusMessage* r, F&& f) {
    DBusMessageIter it, a;
    if (!dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
    for (dbus_message_iter_recurse(&it, &a); dbus_message_iter_get_arg_type(&a) != DBUS_TYPE_INVALID;
         dbus_message_iter_next(&a))
        f(&a);
}

// The toolkit of the application found last (its Application.ToolkitName).
std::string app_toolkit;

// Properties.GetAll only where the bridge is known to answer it: Qt 5's ends the program on it
// (a segmentation fault in the application, seen with Qt 5.15), so any other toolkit is asked
// property by property.
bool takes_get_all() {
    return app_toolkit == "gtk" || app_toolkit == "GAIL" || app_toolkit == "Chromium" || app_toolkit == "Gecko";
}

// Name, id, parent, child count, role, states and interfaces of each node, and its children when
// asked for: all calls sent first, then all answers read.
void describe(std::vector<Node*>& nodes, bool children) {
    const char* accessible = ACCESSIBLE;
    const bool get_all = takes_get_all();
    struct Pending {
        DBusPendingCall *all, *role, *ifaces, *states, *kids;
    };
    std::vector<Pending> pending;
    pending.reserve(nodes.size());
    for (Node* n : nodes)
        pending.push_back(
            {get_all ? send(n->ref, PROPERTIES, "GetAll", DBUS_TYPE_STRING, &accessible, DBUS_TYPE_INVALID) : nullptr,
             send(n->ref, ACCESSIBLE, "GetRole"), send(n->ref, ACCESSIBLE, "GetInterfaces"),
             send(n->ref, ACCESSIBLE, "GetState"), children ? send(n->ref, ACCESSIBLE, "GetChildren") : nullptr});
    std::vector<Node*> without_all;
    for (size_t i = 0; i < nodes.size(); ++i) {
        Node& n = *nodes[i];
        const Pending& p = pending[i];
        std::string why;
        if (p.all == nullptr) {
            without_all.push_back(&n);
        } else if (DBusMessage* r = wait(p.all, "Properties.GetAll", why)) {
            read_all(n, r);
            dbus_message_unref(r);
        } else {
            without_all.push_back(&n);
        }
        if (DBusMessage* r = wait(p.role, "GetRole", why)) {
            dbus_uint32_t role = 0;
            if (dbus_message_get_args(r, nullptr, DBUS_TYPE_UINT32, &role, DBUS_TYPE_INVALID)) {
                n.role = static_cast<AtspiRole>(role);
                n.known = true;
            }
            dbus_message_unref(r);
        } else {
            n.why = why;
        }
        if (DBusMessage* r = wait(p.ifaces, "GetInterfaces", why)) {
            each_in_array(r, [&](DBusMessageIter* it) {
                const std::string i = read_string(it);
                if (i == "org.a11y.atspi.Component") n.component = true;
                if (i == "org.a11y.atspi.Action") n.action = true;
                if (i == "org.a11y.atspi.Text") n.text = true;
                if (i == "org.a11y.atspi.EditableText") n.editable = true;
                if (i == "org.a11y.atspi.Collection") n.collection = true;
            });
            dbus_message_unref(r);
        }
        if (DBusMessage* r = wait(p.states, "GetState", why)) {
            int word = 0;
            each_in_array(r, [&](DBusMessageIter* it) {
                dbus_uint32_t bits = 0;
                if (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_UINT32) dbus_message_iter_get_basic(it, &bits);
                if (word < 2) n.states |= std::uint64_t{bits} << (32 * word);
                ++word;
            });
            dbus_message_unref(r);
        }
        if (p.kids != nullptr) {
            if (DBusMessage* r = wait(p.kids, "GetChildren", why)) {
                each_in_array(r, [&](DBusMessageIter* it) { n.children.push_back(read_ref(it)); });
                dbus_message_unref(r);
            }
        }
    }
    if (without_all.empty()) return;
    // Qt 5 has no AccessibleId.
    const bool ids = app_toolkit.rfind("Qt", 0) != 0;
    const char* keys[] = {"Name", "Parent", "ChildCount", "AccessibleId"};
    const size_t asked = ids ? 4 : 3;
    std::vector<DBusPendingCall*> gets;
    for (Node* n : without_all)
        for (size_t k = 0; k < asked; ++k)
            gets.push_back(send(n->ref, PROPERTIES, "Get", DBUS_TYPE_STRING, &accessible, DBUS_TYPE_STRING, &keys[k],
                                DBUS_TYPE_INVALID));
    for (size_t i = 0; i < gets.size(); ++i) {
        std::string why;
        if (DBusMessage* r = wait(gets[i], "Properties.Get", why)) {
            read_variant(*without_all[i / asked], keys[i % asked], r);
            dbus_message_unref(r);
        }
    }
}

// Each node's name alone: one small call each, where describing a node takes several.
void name_nodes(std::vector<Node*>& nodes) {
    const char* accessible = ACCESSIBLE;
    const char* key = "Name";
    std::vector<DBusPendingCall*> gets;
    gets.reserve(nodes.size());
    for (Node* n : nodes)
        gets.push_back(
            send(n->ref, PROPERTIES, "Get", DBUS_TYPE_STRING, &accessible, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID));
    for (size_t i = 0; i < nodes.size(); ++i) {
        std::string why;
        if (DBusMessage* r = wait(gets[i], "Properties.Get Name", why)) {
            read_variant(*nodes[i], "Name", r);
            dbus_message_unref(r);
        }
    }
}

// Where each node is on the screen, and its actions' names.
void locate(std::vector<Node*>& nodes) {
    dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
    std::vector<std::pair<DBusPendingCall*, DBusPendingCall*>> pending;
    for (Node* n : nodes)
        pending.emplace_back(n->component ? send(n->ref, "org.a11y.atspi.Component", "GetExtents", DBUS_TYPE_UINT32,
                                                 &screen, DBUS_TYPE_INVALID)
                                          : nullptr,
                             n->action ? send(n->ref, "org.a11y.atspi.Action", "GetActions") : nullptr);
    for (size_t i = 0; i < nodes.size(); ++i) {
        Node& n = *nodes[i];
        std::string why;
        if (pending[i].first != nullptr) {
            if (DBusMessage* r = wait(pending[i].first, "GetExtents", why)) {
                DBusMessageIter it, s;
                if (dbus_message_iter_init(r, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRUCT) {
                    dbus_message_iter_recurse(&it, &s);
                    int v[4] = {0, 0, 0, 0};
                    for (int k = 0; k < 4 && dbus_message_iter_get_arg_type(&s) == DBUS_TYPE_INT32; ++k) {
                        dbus_int32_t x = 0;
                        dbus_message_iter_get_basic(&s, &x);
                        v[k] = x;
                        dbus_message_iter_next(&s);
                    }
                    n.x = v[0], n.y = v[1], n.width = v[2], n.height = v[3];
                    n.has_extents = n.width > 0 && n.height > 0;
                }
                dbus_message_unref(r);
            }
        }
        if (pending[i].second != nullptr) {
            if (DBusMessage* r = wait(pending[i].second, "GetActions", why)) {
                each_in_array(r, [&](DBusMessageIter* it) {
                    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT) return;
                    DBusMessageIter s;
                    dbus_message_iter_recurse(it, &s);
                    n.actions.push_back(read_string(&s));
                });
                dbus_message_unref(r);
            }
        }
    }
    // GetActions gives the names in the desktop's language ("Нажать"); GetName the toolkit's own
    // ("click"), the same on every desktop. The localized one stays where GetName fails.
    std::vector<std::pair<Node*, dbus_int32_t>> asked;
    std::vector<DBusPendingCall*> names;
    for (Node* n : nodes)
        for (dbus_int32_t i = 0; i < static_cast<dbus_int32_t>(n->actions.size()); ++i) {
            asked.emplace_back(n, i);
            names.push_back(send(n->ref, "org.a11y.atspi.Action", "GetName", DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID));
        }
    for (size_t k = 0; k < names.size(); ++k) {
        std::string why;
        if (DBusMessage* r = wait(names[k], "Action.GetName", why)) {
            const char* name = nullptr;
            if (dbus_message_get_args(r, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) && name != nullptr &&
                *name != '\0')
                asked[k].first->actions[static_cast<size_t>(asked[k].second)] = name;
            dbus_message_unref(r);
        }
    }
}

// ---- Roles.

struct RoleWord {
    AtspiRole role;
    const char* word;
};
const RoleWord ROLE_WORDS[] = {
    {ATSPI_ROLE_PUSH_BUTTON, "button"},
    {ATSPI_ROLE_TOGGLE_BUTTON, "button"},
    {ATSPI_ROLE_ENTRY, "text"},
    {ATSPI_ROLE_PASSWORD_TEXT, "text"},
    {ATSPI_ROLE_TEXT, "text"},
    {ATSPI_ROLE_LABEL, "label"},
    {ATSPI_ROLE_IMAGE, "image"},
    {ATSPI_ROLE_ICON, "image"},
    {ATSPI_ROLE_LINK, "link"},
    {ATSPI_ROLE_MENU_ITEM, "menu item"},
    {ATSPI_ROLE_CHECK_MENU_ITEM, "menu item"},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "menu item"},
    {ATSPI_ROLE_PAGE_TAB, "tab"},
    {ATSPI_ROLE_CHECK_BOX, "check box"},
    {ATSPI_ROLE_LIST_ITEM, "list item"},
};

const char* word_of(const Node& n) {
    // A "text" that cannot be typed in is a paragraph, not a field.
    if (n.role == ATSPI_ROLE_TEXT && !n.has(ATSPI_STATE_EDITABLE)) return "";
    for (const RoleWord& w : ROLE_WORDS)
        if (w.role == n.role) return w.word;
    return "";
}

// ---- Handles: a control found keeps its number for the rest of the run.

std::vector<Ref> handles;
std::map<Ref, int> handle_of;

int handle(const Ref& r) {
    auto [it, added] = handle_of.emplace(r, static_cast<int>(handles.size()));
    if (added) handles.push_back(r);
    return it->second;
}

// ---- The application.

Ref app;  // the application found last, and its process
int app_pid = -1;

void forget_app() {
    app = {};
    app_pid = -1;
    app_toolkit.clear();
}

// The application of process `pid` in the tree, asked of the registry each time until found:
// libatspi keeps the list of applications it read first, without those that joined since.
int find_app(int pid, std::string& why) {
    if (!app.path.empty() && app_pid == pid) return SA_ATSPI_OK;
    forget_app();
    std::string call_why;
    DBusMessage* r =
        wait(send({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}, ACCESSIBLE, "GetChildren"),
             "Registry GetChildren", call_why);
    if (r == nullptr) {
        why = "реестр доступности не отвечает: " + call_why;
        return SA_ATSPI_FAILED;
    }
    std::vector<Ref> apps;
    each_in_array(r, [&](DBusMessageIter* it) { apps.push_back(read_ref(it)); });
    dbus_message_unref(r);
    std::vector<DBusPendingCall*> pids;
    for (const Ref& a : apps) {
        const char* name = a.bus.c_str();
        pids.push_back(send({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID));
    }
    for (size_t i = 0; i < apps.size(); ++i) {
        if (DBusMessage* p = wait(pids[i], "GetConnectionUnixProcessID", call_why)) {
            dbus_uint32_t id = 0;
            if (dbus_message_get_args(p, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID) &&
                static_cast<int>(id) == pid && app.path.empty()) {
                app = apps[i];
                app_pid = pid;
            }
            dbus_message_unref(p);
        }
    }
    if (app.path.empty()) {
        why = "приложение процесса " + std::to_string(pid) +
              " не найдено в дереве доступности (приложений в нём: " + std::to_string(apps.size()) + ")";
        return SA_ATSPI_NO_APP;
    }
    // Which calls it takes depends on its toolkit's bridge (takes_get_all).
    const char* application = "org.a11y.atspi.Application";
    const char* key = "ToolkitName";
    if (DBusMessage* t = wait(
            send(app, PROPERTIES, "Get", DBUS_TYPE_STRING, &application, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID),
            "Properties.Get ToolkitName", call_why)) {
        DBusMessageIter it, value;
        if (dbus_message_iter_init(t, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&it, &value);
            app_toolkit = read_string(&value);
        }
        dbus_message_unref(t);
    }
    return SA_ATSPI_OK;
}

int reach(int pid, char* err, size_t err_size) {
    std::string why = connect();
    if (!why.empty()) {
        put(err, err_size, why);
        return SA_ATSPI_NO_BUS;
    }
    const int code = find_app(pid, why);
    drain();
    if (code != SA_ATSPI_OK) put(err, err_size, why);
    return code;
}

// ---- The elements.

struct Emit {
    sa_atspi_element_sink sink;
    void* context;
    void operator()(const Node& n) const {
        std::string actions;
        for (const auto& a : n.actions) actions += a + "\n";
        const char* toolkit_role = atspi_role_get_name(n.role);
        sa_atspi_element e{};
        e.role = word_of(n);
        e.toolkit_role = toolkit_role ? toolkit_role : "";
        e.name = n.name.c_str();
        e.id = n.id.c_str();
        e.has_extents = n.has_extents;
        e.x = n.x, e.y = n.y, e.width = n.width, e.height = n.height;
        e.actions = actions.c_str();
        e.showing = n.has(ATSPI_STATE_SHOWING);
        e.has_text = n.text;
        // A field that says it cannot be typed in would refuse the text as well.
        e.editable = n.editable && n.has(ATSPI_STATE_EDITABLE);
        e.depth = n.depth;
        e.handle = handle(n.ref);
        sink(context, &e);
        g_free(const_cast<char*>(toolkit_role));
    }
};

std::vector<AtspiRole> roles_of(const char* word) {
    std::vector<AtspiRole> roles;
    for (const RoleWord& w : ROLE_WORDS)
        if (std::strcmp(w.word, word) == 0) roles.push_back(w.role);
    return roles;
}

// The showing elements under a window that offers Collection, in tree order: one call finds
// them (GetMatches, as atspi_collection_get_matches sends it). False when the window offers none
// or the call fails, so that the caller walks instead.
bool collect(Node& window, const char* role, std::vector<Node>& out) {
    if (!window.collection) return false;
    DBusMessage* m = dbus_message_new_method_call(window.ref.bus.c_str(), window.ref.path.c_str(),
                                                  "org.a11y.atspi.Collection", "GetMatches");
    if (m == nullptr) return false;
    // The rule: (states ai, match i, attributes a{ss}, match i, roles ai, match i, interfaces as,
    // match i, invert b).
    dbus_int32_t states[2] = {1 << ATSPI_STATE_SHOWING, 0};
    dbus_int32_t roles[4] = {0, 0, 0, 0};
    if (role != nullptr)
        for (AtspiRole r : roles_of(role)) roles[r / 32] |= static_cast<dbus_int32_t>(1u << (r % 32));
    const dbus_int32_t all = ATSPI_Collection_MATCH_ALL, none = ATSPI_Collection_MATCH_NONE,
                       any = ATSPI_Collection_MATCH_ANY, role_match = role ? any : none;
    const dbus_bool_t no = FALSE, yes = TRUE;
    const dbus_uint32_t order = ATSPI_Collection_SORT_ORDER_CANONICAL;
    const dbus_int32_t count = MAX_NODES;
    DBusMessageIter it, rule, array;
    dbus_message_iter_init_append(m, &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &rule);
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "i", &array);
    for (dbus_int32_t v : states) dbus_message_iter_append_basic(&array, DBUS_TYPE_INT32, &v);
    dbus_message_iter_close_container(&rule, &array);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "{ss}", &array);
    dbus_message_iter_close_container(&rule, &array);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &none);
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "i", &array);
    for (dbus_int32_t v : roles) dbus_message_iter_append_basic(&array, DBUS_TYPE_INT32, &v);
    dbus_message_iter_close_container(&rule, &array);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &role_match);
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "s", &array);
    dbus_message_iter_close_container(&rule, &array);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &none);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &no);
    dbus_message_iter_close_container(&it, &rule);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &order);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &count);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &yes);
    DBusPendingCall* p = nullptr;
    if (!dbus_connection_send_with_reply(bus(), m, &p, CALL_MS)) p = nullptr;
    dbus_message_unref(m);
    std::string why;
    DBusMessage* r = wait(p, "Collection.GetMatches", why);
    if (r == nullptr) return false;
    each_in_array(r, [&](DBusMessageIter* e) {
        Node n;
        n.ref = read_ref(e);
        if (!n.ref.path.empty() && !(n.ref == window.ref)) out.push_back(n);
    });
    dbus_message_unref(r);
    return true;
}

// Depths of nodes that Collection found, from their parents: those not found with them are
// asked for theirs, all at once, a level at a time.
void set_depths(const Node& window, std::vector<Node>& nodes) {
    std::map<Ref, Ref> parent_of;
    std::map<Ref, int> depth_of{{window.ref, 0}};
    for (const Node& n : nodes) parent_of[n.ref] = n.parent;
    for (int round = 0; round < MAX_DEPTH; ++round) {
        std::vector<Ref> missing;
        for (const Node& n : nodes) {
            Ref r = n.ref;
            for (int up = 0; up < MAX_DEPTH && !depth_of.count(r); ++up) {
                auto p = parent_of.find(r);
                if (p == parent_of.end()) {
                    missing.push_back(r);
                    break;
                }
                if (p->second.path.empty()) break;
                r = p->second;
            }
        }
        if (missing.empty()) break;
        std::vector<Node> asked(missing.size());
        const char* accessible = ACCESSIBLE;
        const char* key = "Parent";
        std::vector<DBusPendingCall*> gets;
        for (const Ref& r : missing)
            gets.push_back(
                send(r, PROPERTIES, "Get", DBUS_TYPE_STRING, &accessible, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID));
        for (size_t i = 0; i < missing.size(); ++i) {
            std::string why;
            if (DBusMessage* r = wait(gets[i], "Properties.Get Parent", why)) {
                read_variant(asked[i], "Parent", r);
                dbus_message_unref(r);
            }
            parent_of[missing[i]] = asked[i].parent;
        }
    }
    std::function<int(const Ref&, int)> depth = [&](const Ref& r, int guard) -> int {
        if (auto d = depth_of.find(r); d != depth_of.end()) return d->second;
        auto p = parent_of.find(r);
        if (guard > MAX_DEPTH || p == parent_of.end() || p->second.path.empty()) return 0;
        const int d = depth(p->second, guard + 1) + 1;
        depth_of[r] = d;
        return d;
    };
    for (Node& n : nodes) n.depth = depth(n.ref, 0);
}

// Every node under a window, a level at a time, in tree order; with showing_only, what is not
// showing is neither kept nor looked into.
std::vector<Node> walk(const Node& window, bool showing_only) {
    std::vector<Node> all;  // in the order found, children after their parent's level
    std::vector<std::vector<int>> kids;
    all.push_back(window);
    kids.emplace_back();
    std::vector<int> level{0};
    const auto start = std::chrono::steady_clock::now();
    for (int depth = 1; depth <= MAX_DEPTH && !level.empty(); ++depth) {
        if (std::chrono::steady_clock::now() - start > WALK_LIMIT) break;
        std::vector<int> next;
        for (int i : level)
            for (const Ref& c : all[i].children) {
                if (static_cast<int>(all.size()) >= MAX_NODES) break;
                Node n;
                n.ref = c;
                n.depth = depth;
                kids[i].push_back(static_cast<int>(all.size()));
                next.push_back(static_cast<int>(all.size()));
                all.push_back(n);
                kids.emplace_back();
            }
        std::vector<Node*> batch;
        for (int i : next) batch.push_back(&all[i]);
        describe(batch, true);
        level.clear();
        for (int i : next)
            if (!showing_only || all[i].has(ATSPI_STATE_SHOWING)) level.push_back(i);
    }
    std::vector<Node> ordered;
    std::function<void(int)> visit = [&](int i) {
        if (i != 0) {
            if (showing_only && !all[i].has(ATSPI_STATE_SHOWING)) return;
            ordered.push_back(all[i]);
        }
        for (int k : kids[i]) visit(k);
    };
    visit(0);
    return ordered;
}

int elements(int pid, sa_atspi_window_first first, const char* role, sa_atspi_name_wanted wanted, int showing_only,
             sa_atspi_element_sink sink, void* context, char* err, size_t err_size) {
    std::string why = connect();
    if (!why.empty()) {
        put(err, err_size, why);
        return SA_ATSPI_NO_BUS;
    }
    const int code = find_app(pid, why);
    if (code != SA_ATSPI_OK) {
        drain();
        put(err, err_size, why);
        return code;
    }
    Node root;
    root.ref = app;
    std::vector<Node*> one{&root};
    describe(one, true);
    if (!root.known) {
        // The program that answered before may have started again, under another connection.
        forget_app();
        if (find_app(pid, why) == SA_ATSPI_OK) {
            root = Node{};
            root.ref = app;
            describe(one, true);
        }
    }
    if (!root.known) {
        drain();
        put(err, err_size, "приложение процесса " + std::to_string(pid) + " не отвечает: " + root.why);
        return SA_ATSPI_FAILED;
    }
    std::vector<Node> windows(root.children.size());
    std::vector<Node*> batch;
    for (size_t i = 0; i < windows.size(); ++i) {
        windows[i].ref = root.children[i];
        batch.push_back(&windows[i]);
    }
    describe(batch, true);
    std::vector<Node*> order;
    for (int pass = 0; pass < 2; ++pass)
        for (Node& w : windows)
            if (w.known && (first(context, w.name.c_str()) == 1) == (pass == 0)) order.push_back(&w);
    bool inside = false;
    // Chromium without --force-renderer-accessibility: its own controls, and web documents with
    // nothing in them (an Electron program's whole window).
    int documents = 0, empty_documents = 0;
    const Emit emit{sink, context};
    for (Node* w : order) {
        if (w->child_count > 0) inside = true;
        std::vector<Node> found;
        if (!(showing_only && collect(*w, role, found))) {
            found = walk(*w, showing_only);
        } else {
            // With a name, only the nodes that have it are described: in a large window, asking
            // every node for all it is takes most of a lookup. When none has it, all are, so that
            // an empty page still tells.
            if (wanted != nullptr) {
                std::vector<Node*> b;
                for (Node& n : found) b.push_back(&n);
                name_nodes(b);
                std::vector<Node> kept;
                for (Node& n : found)
                    if (wanted(context, n.name.c_str()) == 1) kept.push_back(n);
                if (!kept.empty()) found = std::move(kept);
            }
            std::vector<Node*> b;
            for (Node& n : found) b.push_back(&n);
            describe(b, false);
            set_depths(*w, found);
        }
        std::vector<Node*> shown;
        if (!showing_only || w->has(ATSPI_STATE_SHOWING)) shown.push_back(w);
        for (Node& n : found) {
            if (n.known && n.role == ATSPI_ROLE_DOCUMENT_WEB) {
                ++documents;
                if (n.child_count == 0) ++empty_documents;
            }
            if (n.known && (!role || std::strcmp(word_of(n), role) == 0)) shown.push_back(&n);
        }
        locate(shown);
        for (Node* n : shown) emit(*n);
    }
    drain();
    if (!windows.empty() && !inside) {
        put(err, err_size,
            "приложение процесса " + std::to_string(pid) + " показывает в дереве доступности только свои окна");
        return SA_ATSPI_FRAME_ONLY;
    }
    if (documents > 0 && empty_documents == documents) {
        put(err, err_size,
            "приложение процесса " + std::to_string(pid) +
                " показывает в дереве доступности свои окна, но не страницы в них");
        return SA_ATSPI_FRAME_ONLY;
    }
    return SA_ATSPI_OK;
}

int text(int h, sa_atspi_text_sink sink, void* context, char* err, size_t err_size) {
    if (!initialised || h < 0 || h >= static_cast<int>(handles.size())) {
        put(err, err_size, "элемента " + std::to_string(h) + " нет");
        return -1;
    }
    dbus_int32_t from = 0, to = -1;
    std::string why;
    DBusMessage* r = wait(send(handles[h], "org.a11y.atspi.Text", "GetText", DBUS_TYPE_INT32, &from, DBUS_TYPE_INT32,
                               &to, DBUS_TYPE_INVALID),
                          "Text.GetText", why);
    drain();
    if (r == nullptr) {
        put(err, err_size, why);
        return -1;
    }
    const char* s = nullptr;
    const bool ok = dbus_message_get_args(r, nullptr, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID) && s != nullptr;
    if (ok) sink(context, s, std::strlen(s));
    dbus_message_unref(r);
    if (!ok) put(err, err_size, "Text.GetText: ответ без текста");
    return ok ? 0 : -1;
}

// The action a user's click would trigger: a toolkit lists it first, but Qt lists "Press" and
// "SetFocus" and Chromium may list others before "press", so the known words win.
int default_action(const Ref& r, std::string& why) {
    DBusMessage* reply = wait(send(r, "org.a11y.atspi.Action", "GetActions"), "Action.GetActions", why);
    if (reply == nullptr) return -1;
    dbus_int32_t count = 0;
    each_in_array(reply, [&](DBusMessageIter*) { ++count; });
    dbus_message_unref(reply);
    if (count <= 0) {
        why = "у элемента нет действий";
        return -1;
    }
    std::vector<DBusPendingCall*> names;
    for (dbus_int32_t i = 0; i < count; ++i)
        names.push_back(send(r, "org.a11y.atspi.Action", "GetName", DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID));
    int chosen = 0;
    bool known = false;
    for (dbus_int32_t i = 0; i < count; ++i) {
        std::string ignored;
        DBusMessage* m = wait(names[static_cast<size_t>(i)], "Action.GetName", ignored);
        if (m == nullptr) continue;
        const char* name = nullptr;
        if (!known && dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) && name) {
            for (const char* word : {"click", "press", "activate", "Press", "jump", "toggle"})
                if (std::strcmp(name, word) == 0) {
                    chosen = i;
                    known = true;
                    break;
                }
        }
        dbus_message_unref(m);
    }
    return chosen;
}

bool valid(int h, char* err, size_t err_size) {
    if (initialised && h >= 0 && h < static_cast<int>(handles.size())) return true;
    put(err, err_size, "элемента " + std::to_string(h) + " нет");
    return false;
}

// A call on an element whose method answers a boolean: 0 when it said true.
int answered_true(DBusPendingCall* call, const char* member, char* err, size_t err_size) {
    std::string why;
    DBusMessage* r = wait(call, member, why);
    drain();
    if (r == nullptr) {
        put(err, err_size, why);
        return -1;
    }
    dbus_bool_t ok = FALSE;
    const bool read = dbus_message_get_args(r, nullptr, DBUS_TYPE_BOOLEAN, &ok, DBUS_TYPE_INVALID);
    dbus_message_unref(r);
    if (read && ok) return 0;
    put(err, err_size, std::string(member) + (read ? ": элемент отказал" : ": ответ без результата"));
    return -1;
}

int act(int h, char* err, size_t err_size) {
    if (!valid(h, err, err_size)) return -1;
    std::string why;
    const dbus_int32_t index = default_action(handles[h], why);
    if (index < 0) {
        drain();
        put(err, err_size, why);
        return -1;
    }
    return answered_true(
        send(handles[h], "org.a11y.atspi.Action", "DoAction", DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID),
        "Action.DoAction", err, err_size);
}

int set_text(int h, const char* text, char* err, size_t err_size) {
    if (!valid(h, err, err_size)) return -1;
    return answered_true(
        send(handles[h], "org.a11y.atspi.EditableText", "SetTextContents", DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID),
        "EditableText.SetTextContents", err, err_size);
}

const sa_atspi_api API = {SA_ATSPI_API_VERSION, reach, elements, text, act, set_text};

}  // namespace

extern "C" SA_ATSPI_EXPORT const sa_atspi_api* sa_atspi_api_get(void) { return &API; }
