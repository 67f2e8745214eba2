// Objects on the bus, and batches of calls on them: all calls of a batch are sent first, then
// all answers read.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "platform/linux/atspi/atspi_internal.hpp"

namespace sa_atspi {

Clock::time_point until = Clock::now();

void allow(int ms) { until = Clock::now() + std::chrono::milliseconds(ms); }

bool time_left() { return Clock::now() < until; }

Narrow::Narrow(Clock::time_point end) : before(until) {
    if (end < until) until = end;
}

Narrow::~Narrow() { until = before; }

namespace {

using Ms = std::chrono::milliseconds;

// How long each connection has left calls unanswered: a program that stopped (SIGSTOP) or hangs
// still has its calls queued by the bus daemon, and only the silence tells.
// The application's process as /proc tells it: stopped (SIGSTOP, a debugger) or not, and the
// processor time all its threads have had.
struct Usage {
    bool read = false;
    bool stopped = false;
    long ticks = 0;
    Clock::time_point when;
};

Usage usage_of(int pid) {
    Usage u;
    u.when = Clock::now();
    if (pid <= 0) return u;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces; the fields after it are plain.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return u;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state, skip;
    long utime = 0, stime = 0;
    fields >> state;
    for (int i = 0; i < 10; ++i) fields >> skip;  // ppid .. cmajflt
    if (!(fields >> utime >> stime)) return u;
    u.read = true;
    u.stopped = state == "T" || state == "t";
    u.ticks = utime + stime;
    return u;
}

// A silence is taken for a stop or a hang unless the process kept working through it: a large
// window's first answer can take GTK or Qt more than a second of its own.
bool busy_since(const Usage& before, int pid) {
    const Usage now = usage_of(pid);
    if (!now.read || !before.read) return false;
    if (now.stopped) return false;
    const double wall = std::chrono::duration<double>(now.when - before.when).count();
    const double cpu = static_cast<double>(now.ticks - before.ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return cpu >= 0.02 && cpu >= 0.1 * wall;
}

struct Silence {
    int pending = 0;
    Usage usage;              // the application's, when its silence may have begun
    Clock::time_point since;  // since when it has not answered
    bool silent = false;      // the last call it was sent went unanswered
    bool uncertain = false;   // and was given up at an operation's end, before the silence was long enough
    std::string reason;       // not empty: it is not asked again
};
std::map<std::string, Silence> silences;

// What a call carries for its answer to be judged: where it went.
struct Sent {
    std::string bus;
};

dbus_int32_t sent_slot = -1;

void free_sent(void* data) { delete static_cast<Sent*>(data); }

std::string limit_text() {
    const int tenths = (CALL_MS + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "," + std::to_string(tenths % 10) : "") + " с";
}

void mark(const std::string& bus, const char* member) {
    Silence& s = silences[bus];
    if (!s.reason.empty()) return;
    const std::string who =
        !app.path.empty() && app.bus == bus ? "приложение процесса " + std::to_string(app_pid) : "приложение " + bus;
    s.reason = who + " не ответило за " + limit_text() + " на " + member + " (процесс остановлен или завис)";
}

DBusPendingCall* send_within(const Ref& to, DBusMessage* m, int timeout_ms) {
    Silence& s = silences[to.bus];
    if (!s.reason.empty()) return nullptr;
    if (sent_slot < 0 && !dbus_pending_call_allocate_data_slot(&sent_slot)) return nullptr;
    DBusPendingCall* p = nullptr;
    if (!dbus_connection_send_with_reply(bus(), m, &p, timeout_ms) || p == nullptr) return nullptr;
    if (!dbus_pending_call_set_data(p, sent_slot, new Sent{to.bus}, free_sent)) {
        dbus_pending_call_cancel(p);
        dbus_pending_call_unref(p);
        return nullptr;
    }
    // Time it was not asked is no silence of its own; a silence already begun goes on.
    if (s.pending++ == 0 && !s.silent) {
        s.since = Clock::now();
        if (to.bus == app.bus) s.usage = usage_of(app_pid);
    }
    return p;
}

}  // namespace

const std::string* not_answering(const std::string& bus) {
    auto s = silences.find(bus);
    return s != silences.end() && !s->second.reason.empty() ? &s->second.reason : nullptr;
}

DBusPendingCall* send_message(const Ref& to, DBusMessage* m) {
    const auto left = std::chrono::duration_cast<Ms>(until - Clock::now()).count();
    if (left <= 0) return nullptr;
    return send_within(to, m, left < CALL_MS ? static_cast<int>(left) : CALL_MS);
}

DBusPendingCall* send(const Ref& to, const char* iface, const char* member, int first_type, ...) {
    if (until <= Clock::now()) return nullptr;
    DBusMessage* m = dbus_message_new_method_call(to.bus.c_str(), to.path.c_str(), iface, member);
    if (m == nullptr) return nullptr;
    if (first_type != DBUS_TYPE_INVALID) {
        va_list args;
        va_start(args, first_type);
        dbus_message_append_args_valist(m, first_type, args);
        va_end(args);
    }
    DBusPendingCall* p = send_message(to, m);
    dbus_message_unref(m);
    return p;
}

DBusMessage* wait(DBusPendingCall* p, const char* member, std::string& why) {
    if (p == nullptr) {
        why = std::string(member) + (time_left() ? ": сообщение не отправлено" : ": время вышло, не спрошено");
        return nullptr;
    }
    const auto* sent = static_cast<const Sent*>(dbus_pending_call_get_data(p, sent_slot));
    const std::string to = sent ? sent->bus : std::string();  // the data goes with the call's last reference
    Silence* s = sent ? &silences[to] : nullptr;
    // Another call of the batch found it stopped: the rest are not waited for.
    if (s != nullptr && !s->reason.empty()) {
        dbus_pending_call_cancel(p);
        dbus_pending_call_unref(p);
        --s->pending;
        why = s->reason;
        return nullptr;
    }
    dbus_pending_call_block(p);
    DBusMessage* r = dbus_pending_call_steal_reply(p);
    dbus_pending_call_unref(p);
    const auto now = Clock::now();
    const bool no_reply = r == nullptr || (dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_ERROR &&
                                           dbus_message_is_error(r, DBUS_ERROR_NO_REPLY));
    if (s != nullptr) {
        --s->pending;
        if (!no_reply) {
            s->since = now;
            s->silent = s->uncertain = false;
        } else {
            s->silent = true;
            if (now - s->since >= Ms(CALL_MS) && to == app.bus) {
                if (busy_since(s->usage, app_pid)) {
                    // Working on it: the silence starts again, the lookup's own limit still holds.
                    s->since = now;
                    s->usage = usage_of(app_pid);
                } else {
                    mark(to, member);
                }
            } else if (!time_left()) s->uncertain = true;
        }
        if (!s->reason.empty()) {
            if (r != nullptr) dbus_message_unref(r);
            why = s->reason;
            return nullptr;
        }
    }
    if (no_reply && !time_left()) {
        if (r != nullptr) dbus_message_unref(r);
        why = std::string(member) + ": время вышло";
        return nullptr;
    }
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

void settle(const Ref& root) {
    auto it = silences.find(root.bus);
    if (it == silences.end() || !it->second.uncertain || !it->second.silent || !it->second.reason.empty()) return;
    Silence& s = it->second;
    s.uncertain = false;
    // A process that works through its silence answers in its time: only a stopped or idle one is
    // waited for.
    if (root.bus != app.bus || busy_since(s.usage, app_pid)) return;
    const auto left = Ms(CALL_MS) - std::chrono::duration_cast<Ms>(Clock::now() - s.since);
    if (left <= Ms(0)) {
        mark(root.bus, "GetRole");
        return;
    }
    DBusMessage* m = dbus_message_new_method_call(root.bus.c_str(), root.path.c_str(), ACCESSIBLE, "GetRole");
    if (m == nullptr) return;
    // A little past the silence's limit, so that a probe left unanswered is judged by it.
    DBusPendingCall* p = send_within(root, m, static_cast<int>(left.count()) + 5);
    dbus_message_unref(m);
    if (p == nullptr) return;
    const Clock::time_point saved = until;
    until = Clock::now() + left + Ms(50);
    std::string why;
    if (DBusMessage* r = wait(p, "GetRole", why)) dbus_message_unref(r);
    until = saved;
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

namespace {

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

}  // namespace

void read_variant(Node& n, const char* key, DBusMessage* r) {
    DBusMessageIter it, value;
    if (!dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT) return;
    dbus_message_iter_recurse(&it, &value);
    read_property(n, key, &value);
}

std::string app_toolkit;
std::string app_toolkit_version;
bool app_collection = false;

bool app_gtk4() {
    std::string name = app_toolkit;
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name == "gtk" && app_toolkit_version.rfind("4.", 0) == 0;
}

namespace {

// Properties.GetAll only where the bridge is known to answer it: Qt 5's ends the program on it
// (a segmentation fault in the application, seen with Qt 5.15), so any other toolkit is asked
// property by property. GTK 3 says "gtk", GTK 4 "GTK".
bool takes_get_all() {
    return app_toolkit == "gtk" || app_toolkit == "GTK" || app_toolkit == "GAIL" || app_toolkit == "Chromium" ||
           app_toolkit == "Gecko";
}

// Qt 5 has no AccessibleId.
const char* const PROPERTY_KEYS[] = {"Name", "Parent", "ChildCount", "AccessibleId"};
size_t property_count() { return app_toolkit.rfind("Qt", 0) != 0 ? 4 : 3; }

std::vector<DBusPendingCall*> send_properties(const Node& n) {
    const char* accessible = ACCESSIBLE;
    std::vector<DBusPendingCall*> gets;
    for (size_t k = 0; k < property_count(); ++k)
        gets.push_back(send(n.ref, PROPERTIES, "Get", DBUS_TYPE_STRING, &accessible, DBUS_TYPE_STRING,
                            &PROPERTY_KEYS[k], DBUS_TYPE_INVALID));
    return gets;
}

void read_properties(Node& n, const std::vector<DBusPendingCall*>& gets) {
    for (size_t k = 0; k < gets.size(); ++k) {
        std::string why;
        if (DBusMessage* r = wait(gets[k], "Properties.Get", why)) {
            read_variant(n, PROPERTY_KEYS[k], r);
            dbus_message_unref(r);
        }
    }
}

// GTK 4 (4.8) takes screen coordinates for its window's and warns on stderr at each call; its
// window's own coordinates are the same numbers, without the warning.
dbus_uint32_t coordinates() { return app_gtk4() ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN; }

void read_extents(Node& n, DBusMessage* r) {
    DBusMessageIter it, s;
    if (!dbus_message_iter_init(r, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRUCT) return;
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

void read_actions(Node& n, DBusMessage* r) {
    each_in_array(r, [&](DBusMessageIter* it) {
        if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT) return;
        DBusMessageIter s;
        dbus_message_iter_recurse(it, &s);
        n.actions.push_back(read_string(&s));
    });
}

}  // namespace

// With LOCATE on a node not described yet, its extents and actions are asked before its
// interfaces are known: only of a toolkit that answers a missing interface with an error.
Pending send_asks(Node& n, unsigned what) {
    Pending p;
    p.asked = what;
    const char* accessible = ACCESSIBLE;
    if (what & DESCRIBE) {
        if (takes_get_all())
            p.all = send(n.ref, PROPERTIES, "GetAll", DBUS_TYPE_STRING, &accessible, DBUS_TYPE_INVALID);
        else p.properties = send_properties(n);
        p.role = send(n.ref, ACCESSIBLE, "GetRole");
        p.ifaces = send(n.ref, ACCESSIBLE, "GetInterfaces");
        p.states = send(n.ref, ACCESSIBLE, "GetState");
    }
    if (what & CHILDREN) p.kids = send(n.ref, ACCESSIBLE, "GetChildren");
    if (what & LOCATE) {
        const bool blind = (what & DESCRIBE) != 0;
        dbus_uint32_t type = coordinates();
        if (blind ? takes_get_all() : n.component)
            p.extents =
                send(n.ref, "org.a11y.atspi.Component", "GetExtents", DBUS_TYPE_UINT32, &type, DBUS_TYPE_INVALID);
        if (blind ? takes_get_all() : n.action) {
            p.actions = send(n.ref, "org.a11y.atspi.Action", "GetActions");
            const dbus_int32_t first = 0;
            p.first_action =
                send(n.ref, "org.a11y.atspi.Action", "GetName", DBUS_TYPE_INT32, &first, DBUS_TYPE_INVALID);
        }
    }
    return p;
}

void read_asks(Node& n, Pending& p, std::vector<Node*>& without_all) {
    std::string why;
    if (p.asked & DESCRIBE) {
        if (p.all == nullptr && p.properties.empty()) {
            without_all.push_back(&n);
        } else if (p.all != nullptr) {
            if (DBusMessage* r = wait(p.all, "Properties.GetAll", why)) {
                read_all(n, r);
                dbus_message_unref(r);
            } else {
                without_all.push_back(&n);
            }
        }
        read_properties(n, p.properties);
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
    }
    if (p.kids != nullptr) {
        if (DBusMessage* r = wait(p.kids, "GetChildren", why)) {
            each_in_array(r, [&](DBusMessageIter* it) { n.children.push_back(read_ref(it)); });
            n.listed = true;
            dbus_message_unref(r);
        }
    }
    if (p.asked & LOCATE) {
        // A missing interface answers an error: no extents, no actions.
        if (p.extents != nullptr) {
            if (DBusMessage* r = wait(p.extents, "GetExtents", why)) {
                read_extents(n, r);
                dbus_message_unref(r);
            }
        }
        if (p.actions != nullptr) {
            if (DBusMessage* r = wait(p.actions, "GetActions", why)) {
                read_actions(n, r);
                dbus_message_unref(r);
            }
        }
        // Read whether or not it is wanted: an element without actions answers it with an error.
        if (p.first_action != nullptr) {
            if (DBusMessage* r = wait(p.first_action, "Action.GetName", why)) {
                const char* name = nullptr;
                if (!n.actions.empty() &&
                    dbus_message_get_args(r, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) && name != nullptr &&
                    *name != '\0') {
                    n.actions[0] = name;
                    n.first_action_named = true;
                }
                dbus_message_unref(r);
            }
        }
        n.located = true;
    }
}

void ask_properties(std::vector<Node*>& nodes) {
    std::vector<std::vector<DBusPendingCall*>> gets;
    for (Node* n : nodes) gets.push_back(send_properties(*n));
    for (size_t i = 0; i < nodes.size(); ++i) read_properties(*nodes[i], gets[i]);
}

// GetActions gives the names in the desktop's language ("Нажать"); GetName the toolkit's own
// ("click"), the same on every desktop. The localized one stays where GetName fails.
ActionNames send_action_names(const std::vector<Node*>& nodes) {
    ActionNames names;
    for (Node* n : nodes)
        for (dbus_int32_t i = n->first_action_named ? 1 : 0; i < static_cast<dbus_int32_t>(n->actions.size()); ++i) {
            names.asked.emplace_back(n, i);
            names.calls.push_back(
                send(n->ref, "org.a11y.atspi.Action", "GetName", DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID));
        }
    return names;
}

void read_action_names(ActionNames& names) {
    for (size_t k = 0; k < names.calls.size(); ++k) {
        std::string why;
        if (DBusMessage* r = wait(names.calls[k], "Action.GetName", why)) {
            const char* name = nullptr;
            if (dbus_message_get_args(r, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) && name != nullptr &&
                *name != '\0')
                names.asked[k].first->actions[static_cast<size_t>(names.asked[k].second)] = name;
            dbus_message_unref(r);
        }
    }
}

namespace {

// Name, id, parent, child count, role, states and interfaces of each node, and its children when
// asked for: all calls sent first, then all answers read.
void describe_batch(std::vector<Node*>& nodes, bool children) {
    std::vector<Pending> pending;
    pending.reserve(nodes.size());
    for (Node* n : nodes) pending.push_back(send_asks(*n, DESCRIBE | (children ? unsigned{CHILDREN} : 0u)));
    std::vector<Node*> without_all;
    for (size_t i = 0; i < nodes.size(); ++i) read_asks(*nodes[i], pending[i], without_all);
    if (!without_all.empty()) ask_properties(without_all);
}

// Each node's name alone: one small call each, where describing a node takes several.
void name_batch(std::vector<Node*>& nodes) {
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
void locate_batch(std::vector<Node*>& nodes) {
    std::vector<Pending> pending;
    for (Node* n : nodes) pending.push_back(send_asks(*n, LOCATE));
    std::vector<Node*> unused;
    for (size_t i = 0; i < nodes.size(); ++i) read_asks(*nodes[i], pending[i], unused);
    ActionNames names = send_action_names(nodes);
    read_action_names(names);
}

// The nodes a batch at a time, while there is time and the application answers.
template <typename F>
size_t in_batches(std::vector<Node*>& nodes, F&& batch) {
    size_t done = 0;
    while (done < nodes.size() && time_left() && not_answering(nodes[done]->ref.bus) == nullptr) {
        const size_t n = nodes.size() - done < CHUNK ? nodes.size() - done : CHUNK;
        std::vector<Node*> part(nodes.begin() + static_cast<std::ptrdiff_t>(done),
                                nodes.begin() + static_cast<std::ptrdiff_t>(done + n));
        batch(part);
        done += n;
    }
    return done;
}

}  // namespace

size_t describe(std::vector<Node*>& nodes, bool children) {
    return in_batches(nodes, [&](std::vector<Node*>& part) { describe_batch(part, children); });
}

size_t name_nodes(std::vector<Node*>& nodes) { return in_batches(nodes, name_batch); }

size_t locate(std::vector<Node*>& nodes) {
    const size_t done = in_batches(nodes, locate_batch);
    for (size_t i = 0; i < done; ++i) nodes[i]->located = true;
    return done;
}

void list_children(std::vector<Node*>& nodes) {
    std::vector<Node*> few, crowded;
    for (Node* n : nodes) (n->child_count > CROWD ? crowded : few).push_back(n);
    in_batches(few, [](std::vector<Node*>& part) {
        std::vector<DBusPendingCall*> pending;
        for (Node* n : part) pending.push_back(send(n->ref, ACCESSIBLE, "GetChildren"));
        for (size_t k = 0; k < part.size(); ++k) {
            std::string why;
            if (DBusMessage* r = wait(pending[k], "GetChildren", why)) {
                each_in_array(r, [&](DBusMessageIter* it) { part[k]->children.push_back(read_ref(it)); });
                part[k]->listed = true;
                dbus_message_unref(r);
            }
        }
    });
    for (Node* n : crowded) {
        if (!time_left() || not_answering(n->ref.bus) != nullptr) break;
        std::vector<DBusPendingCall*> pending;
        for (dbus_int32_t i = 0; i < CROWD_ASKED; ++i)
            pending.push_back(send(n->ref, ACCESSIBLE, "GetChildAtIndex", DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID));
        for (DBusPendingCall* p : pending) {
            std::string why;
            if (DBusMessage* r = wait(p, "GetChildAtIndex", why)) {
                DBusMessageIter it;
                if (dbus_message_iter_init(r, &it)) n->children.push_back(read_ref(&it));
                dbus_message_unref(r);
            }
        }
        n->listed = true;
    }
}

}  // namespace sa_atspi
