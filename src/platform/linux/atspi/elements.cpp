// The elements: a window's elements found (by Collection where the toolkit has it, else by a walk
// a level at a time) and described, and the calls on one element.
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/atspi/atspi_internal.hpp"

namespace sa_atspi {

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace sa_atspi
