// The elements: a window's elements found (by Collection where the toolkit has it, else by a walk
// a level at a time) and described, and the calls on one element.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/atspi/atspi_internal.hpp"

namespace sa_atspi {

namespace {

// What the single-element calls (text, act, ...) may take in all: a few round trips.
constexpr int OPERATION_MS = 2 * CALL_MS;

// What a window of the application tells of its elements: whether they can show, and how their
// extents are put on the screen.
struct Frame {
    bool gtk4 = false;
    bool showing = false;  // the window shows (GTK 4: and its X window is not minimised)
    int dx = 0, dy = 0;    // added to the toolkit's extents
};

// Whether an element counts as showing, in the lookups, the listing and the run alike. GTK 4.8
// sets SHOWING on its windows alone: there an element counts that is VISIBLE in a window that
// shows (a hidden widget is not in its tree at all; a page not in view has no extents).
bool shows(const Node& n, const Frame& f) {
    if (f.gtk4) return n.has(ATSPI_STATE_VISIBLE) && f.showing;
    return n.has(ATSPI_STATE_SHOWING);
}

// GTK 4's extents start at its window's corner: moved by where its X window lies on the screen.
// Without an X window of the process (a Wayland client) they stay as they are.
Frame frame_of(const Node& window, int pid) {
    Frame f;
    f.gtk4 = app_gtk4();
    f.showing = window.has(ATSPI_STATE_SHOWING);
    if (!f.gtk4) return f;
    const XPlace place = x_place(pid, window.name, window.width, window.height);
    if (place.found) {
        f.dx = place.x - window.x;
        f.dy = place.y - window.y;
        f.showing = f.showing && place.viewable;
    }
    return f;
}

struct Emit {
    sa_atspi_element_sink sink;
    void* context;
    void operator()(const Node& n, const Node& window, const Frame& f) const {
        std::string actions;
        for (const auto& a : n.actions) actions += a + "\n";
        const char* toolkit_role = atspi_role_get_name(n.role);
        sa_atspi_element e{};
        e.role = word_of(n);
        e.toolkit_role = toolkit_role ? toolkit_role : "";
        e.name = n.name.c_str();
        e.id = n.id.c_str();
        e.has_extents = n.has_extents;
        e.x = n.x + f.dx, e.y = n.y + f.dy, e.width = n.width, e.height = n.height;
        e.actions = actions.c_str();
        e.showing = shows(n, f);
        e.has_text = n.text;
        // A field that says it cannot be typed in would refuse the text as well.
        e.editable = n.editable && n.has(ATSPI_STATE_EDITABLE);
        e.depth = n.depth;
        e.handle = handle({n.ref, window.ref, f.dx, f.dy, click_action(n.actions)});
        e.focused = n.has(ATSPI_STATE_FOCUSED);
        e.has_window = window.has_extents;
        e.wx = window.x + f.dx, e.wy = window.y + f.dy, e.ww = window.width, e.wh = window.height;
        e.window_name = window.name.c_str();
        sink(context, &e);
        g_free(const_cast<char*>(toolkit_role));
    }
};

std::string thousands(long n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string seconds_text(int ms) {
    const int tenths = (ms + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
}

std::string role_name(AtspiRole role) {
    char* name = atspi_role_get_name(role);
    std::string text = name ? name : "unknown role";
    g_free(name);
    return text;
}

// What a listing left out, one sentence for each reason (its time, the depth, its size), told
// where it first happened and how many elements it knows of that were not asked.
struct Cuts {
    struct Cut {
        bool any = false;
        std::string where;
        long count = 0;
    };
    Cut time, depth, size, crowd;
    std::string time_why, depth_why, size_why, crowd_why;

    Cuts(bool lookup, int limit_ms)
        : time_why(std::string(lookup ? "the lookup's " : "the listing's ") + seconds_text(limit_ms) + " ran out"),
          depth_why("deeper than " + std::to_string(MAX_DEPTH) + " levels"),
          size_why("the limit of " + thousands(MAX_NODES) + " elements was reached"),
          crowd_why("more than " + thousands(CROWD) + " children, the first " + std::to_string(CROWD_ASKED) +
                    " asked") {}

    // Nodes under `under` (null: the application's windows) not asked; 0 when their number is not known.
    void add(Cut& c, const Node* under, long count) {
        if (!c.any)
            c.where = under == nullptr ? std::string("among the application's windows")
                                       : "under «" + under->name + "» (" + role_name(under->role) + ") at depth " +
                                             std::to_string(under->depth);
        c.any = true;
        c.count += count;
    }
    void tell(sa_atspi_note_sink sink, void* context) const {
        const std::pair<const Cut*, const std::string*> all[] = {
            {&time, &time_why}, {&depth, &depth_why}, {&size, &size_why}, {&crowd, &crowd_why}};
        for (const auto& [c, why] : all) {
            if (!c->any) continue;
            const std::string note = c->where + ": " + *why + "; " +
                                     (c->count > 0 ? thousands(c->count) + (c->count == 1 ? " element" : " elements")
                                                   : std::string("the rest")) +
                                     " not asked";
            sink(context, note.c_str());
        }
    }
};

// GTK's GetMatches visits every widget of the window, showing or not: in a window of thousands it
// takes longer than a walk that looks only into what shows. Such an application is walked.
constexpr int SLOW_MATCHES_MS = 250;
std::set<std::string> slow_matches;
// Above so many found, a lookup by name asks for the names alone first.
constexpr size_t FEW_MATCHES = 4;

// The showing elements under a window, in tree order, found by one call (GetMatches, as
// atspi_collection_get_matches sends it): the rule asks for SHOWING and, with a role, its roles.
DBusMessage* matches_rule(const Node& window, const char* role) {
    DBusMessage* m = dbus_message_new_method_call(window.ref.bus.c_str(), window.ref.path.c_str(),
                                                  "org.a11y.atspi.Collection", "GetMatches");
    if (m == nullptr) return nullptr;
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
    return m;
}

// The nodes GetMatches gave, the window itself left out. False when it gave none (the call
// failed, or the window offers no Collection): the window is walked instead.
bool read_matches(const Node& window, DBusMessage* r, std::vector<Node>& out, Cuts& cuts) {
    if (r == nullptr) return false;
    each_in_array(r, [&](DBusMessageIter* e) {
        Node n;
        n.ref = read_ref(e);
        if (!n.ref.path.empty() && !(n.ref == window.ref)) out.push_back(n);
    });
    dbus_message_unref(r);
    // GetMatches gave as many as it was asked for: there may be more.
    if (out.size() + 1 >= static_cast<size_t>(MAX_NODES)) cuts.add(cuts.size, &window, 0);
    return true;
}

// Parents asked before: a run's lookups find their controls under the same few panels.
std::map<Ref, Ref> parents_seen;

// Depths of nodes that Collection found, from their parents: those not found with them are
// asked for theirs, all at once, a level at a time. The first level goes out with `also`, the
// toolkit's names of the nodes' actions, so that both take one round trip.
void set_depths(const Node& window, std::vector<Node*>& nodes, ActionNames& also) {
    std::map<Ref, int> depth_of{{window.ref, 0}};
    for (const Node* n : nodes)
        if (!n->parent.path.empty()) parents_seen[n->ref] = n->parent;
    bool first = true;
    for (int round = 0; round < MAX_DEPTH; ++round) {
        std::vector<Ref> missing;
        for (const Node* n : nodes) {
            Ref r = n->ref;
            for (int up = 0; up < MAX_DEPTH && !depth_of.count(r); ++up) {
                auto p = parents_seen.find(r);
                if (p == parents_seen.end()) {
                    if (std::find(missing.begin(), missing.end(), r) == missing.end()) missing.push_back(r);
                    break;
                }
                if (p->second.path.empty()) break;
                r = p->second;
            }
        }
        if (missing.empty() && !first) break;
        std::vector<Node> asked(missing.size());
        const char* accessible = ACCESSIBLE;
        const char* key = "Parent";
        std::vector<DBusPendingCall*> gets;
        for (const Ref& r : missing)
            gets.push_back(
                send(r, PROPERTIES, "Get", DBUS_TYPE_STRING, &accessible, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID));
        if (first) read_action_names(also);
        first = false;
        for (size_t i = 0; i < missing.size(); ++i) {
            std::string why;
            if (DBusMessage* r = wait(gets[i], "Properties.Get Parent", why)) {
                read_variant(asked[i], "Parent", r);
                dbus_message_unref(r);
            }
            parents_seen[missing[i]] = asked[i].parent;
        }
        if (missing.empty()) break;
    }
    std::function<int(const Ref&, int)> depth = [&](const Ref& r, int guard) -> int {
        if (auto d = depth_of.find(r); d != depth_of.end()) return d->second;
        auto p = parents_seen.find(r);
        if (guard > MAX_DEPTH || p == parents_seen.end() || p->second.path.empty()) return 0;
        const int d = depth(p->second, guard + 1) + 1;
        depth_of[r] = d;
        return d;
    };
    for (Node* n : nodes) n->depth = depth(n->ref, 0);
}

// The window, the control's ancestors below it and the control, from the parents the lookups
// saw; empty where they do not reach the window.
std::vector<Ref> way_down(const Ref& window, const Ref& control) {
    std::vector<Ref> up{control};
    while (!(up.back() == window)) {
        const auto p = parents_seen.find(up.back());
        if (p == parents_seen.end() || p->second.path.empty() || up.size() > MAX_DEPTH) return {};
        up.push_back(p->second);
    }
    return {up.rbegin(), up.rend()};
}

// Every node under a window, a level at a time, in tree order; with showing_only, what is not
// showing is neither kept nor looked into. Each level's nodes are described, then located (those
// of `role`, if any), then asked for their children: what time, depth or size leaves out below a
// node goes to `cuts`, and what was found above stays.
std::vector<Node> walk(const Node& window, const Frame& frame, bool showing_only, const char* role, Cuts& cuts) {
    std::vector<Node> all;  // in the order found, children after their parent's level
    std::vector<std::vector<int>> kids;
    std::vector<int> parent;
    all.push_back(window);
    all[0].listed = true;
    kids.emplace_back();
    parent.push_back(-1);
    std::vector<int> level{0};
    for (int depth = 1; !level.empty(); ++depth) {
        std::vector<int> next;
        for (int i : level) {
            if (!all[i].listed) {
                if (all[i].child_count > 0) cuts.add(cuts.time, &all[i], all[i].child_count);
                continue;
            }
            if (all[i].child_count > CROWD && all[i].child_count > static_cast<int>(all[i].children.size()))
                cuts.add(cuts.crowd, &all[i], all[i].child_count - static_cast<long>(all[i].children.size()));
            // A copy: `all` grows below.
            const std::vector<Ref> children = all[i].children;
            for (size_t k = 0; k < children.size(); ++k) {
                if (static_cast<int>(all.size()) >= MAX_NODES) {
                    cuts.add(cuts.size, &all[i], static_cast<long>(children.size() - k));
                    break;
                }
                const Ref& c = children[k];
                Node n;
                n.ref = c;
                n.depth = depth;
                kids[i].push_back(static_cast<int>(all.size()));
                next.push_back(static_cast<int>(all.size()));
                all.push_back(n);
                kids.emplace_back();
                parent.push_back(i);
            }
        }
        if (next.empty()) break;
        std::vector<Node*> batch;
        for (int i : next) batch.push_back(&all[i]);
        describe(batch, false);
        std::vector<Node*> kept, wanted;
        for (int i : next) {
            Node& n = all[i];
            if (!n.known) {
                // Not asked in time: it, and what it holds, is left out.
                if (!time_left()) cuts.add(cuts.time, &all[parent[i]], 1);
                continue;
            }
            if (showing_only && !shows(n, frame)) continue;
            kept.push_back(&n);
            if (!role || std::strcmp(word_of(n), role) == 0) wanted.push_back(&n);
        }
        const size_t located = locate(wanted);
        for (size_t k = located; k < wanted.size(); ++k) {
            wanted[k]->known = false;  // found, but not where: of no use to the caller
            cuts.add(cuts.time, &all[parent[static_cast<size_t>(wanted[k] - all.data())]], 1);
        }
        if (depth >= MAX_DEPTH) {
            for (Node* n : kept)
                if (n->child_count > 0) cuts.add(cuts.depth, n, n->child_count);
            break;
        }
        list_children(kept);
        level.clear();
        for (Node* n : kept) level.push_back(static_cast<int>(n - all.data()));
    }
    std::vector<Node> ordered;
    std::function<void(int)> visit = [&](int i) {
        if (i != 0) {
            if (!all[i].known || (showing_only && !shows(all[i], frame))) return;
            ordered.push_back(all[i]);
        }
        for (int k : kids[i]) visit(k);
    };
    visit(0);
    return ordered;
}

// The windows' own description and extents, their children, and with `matching` each one's
// showing elements (GetMatches): sent together, read after.
struct WindowAsks {
    std::vector<Node> windows;
    std::vector<Pending> pending;
    std::vector<DBusPendingCall*> matches;
    std::vector<DBusMessage*> matched;  // GetMatches' answers, null where it gave none
    bool read = false;
    void free_matched() {
        for (DBusMessage*& m : matched)
            if (m != nullptr) dbus_message_unref(m), m = nullptr;
    }
};

WindowAsks send_windows(const std::vector<Ref>& refs, bool matching, const char* role) {
    WindowAsks a;
    a.windows.resize(refs.size());
    for (size_t i = 0; i < refs.size(); ++i) {
        Node& w = a.windows[i];
        w.ref = refs[i];
        a.pending.push_back(send_asks(w, DESCRIBE | CHILDREN | (matching ? unsigned{LOCATE} : 0u)));
        DBusMessage* m = matching ? matches_rule(w, role) : nullptr;
        a.matches.push_back(m != nullptr ? send_message(w.ref, m) : nullptr);
        if (m != nullptr) dbus_message_unref(m);
    }
    a.matched.assign(refs.size(), nullptr);
    return a;
}

void read_windows(WindowAsks& a) {
    if (a.read) return;
    a.read = true;
    std::vector<Node*> without_all;
    for (size_t i = 0; i < a.windows.size(); ++i) read_asks(a.windows[i], a.pending[i], without_all);
    if (!without_all.empty()) ask_properties(without_all);
    for (size_t i = 0; i < a.windows.size(); ++i) {
        if (a.matches[i] == nullptr) continue;
        std::string why;
        a.matched[i] = wait(a.matches[i], "Collection.GetMatches", why);
    }
}

// The application's windows at its last lookup.
struct WindowsSeen {
    Ref app;
    std::vector<Ref> windows;
};
WindowsSeen windows_seen;

int stopped(char* err, size_t err_size) {
    drain();
    put(err, err_size, *not_answering(app.bus));
    return SA_ATSPI_NOT_ANSWERING;
}

}  // namespace

int elements(int pid, sa_atspi_window_first first, const char* role, sa_atspi_name_wanted wanted, int showing_only,
             int limit_ms, sa_atspi_element_sink sink, sa_atspi_note_sink cut, void* context, char* err,
             size_t err_size) {
    allow(limit_ms);
    std::string why = connect();
    if (!why.empty()) {
        put(err, err_size, why);
        return SA_ATSPI_NO_BUS;
    }
    const int code = find_app(pid, why);
    if (code == SA_ATSPI_OK && not_answering(app.bus)) return stopped(err, err_size);
    if (code != SA_ATSPI_OK) {
        drain();
        put(err, err_size, why);
        return code;
    }
    // Where the application offers Collection, each window's showing elements come from one
    // call, sent with the windows' own description and extents: a lookup then takes a few round
    // trips, however deep its controls lie. Elsewhere the windows are walked.
    const bool matching = showing_only && app_collection && slow_matches.count(app.bus) == 0;
    const auto start = Clock::now();
    // The windows of the lookup before are asked with the root, in the same round trip: those the
    // root still lists take their answers from it, as fresh as the root's own. Only new ones wait
    // for the root's answer.
    WindowAsks guessed;
    std::vector<Node> windows;
    std::vector<DBusMessage*> matched;
    Node root;
    root.ref = app;
    std::vector<Node*> one{&root};
    {
        // Half of what is left at most for the windows, so that a walk still has time where they
        // do not answer.
        const Narrow half(matching ? start + (until - start) / 2 : until);
        if (windows_seen.app == app && time_left()) guessed = send_windows(windows_seen.windows, matching, role);
        describe(one, true);
    }
    if (not_answering(app.bus)) {
        read_windows(guessed);
        guessed.free_matched();
        return stopped(err, err_size);
    }
    if (!root.known && time_left()) {
        read_windows(guessed);
        guessed.free_matched();
        guessed = {};
        // The program that answered before may have started again, under another connection.
        forget_app();
        if (find_app(pid, why) == SA_ATSPI_OK) {
            if (not_answering(app.bus)) return stopped(err, err_size);
            root = Node{};
            root.ref = app;
            describe(one, true);
        }
    }
    if (!root.known) {
        read_windows(guessed);
        guessed.free_matched();
        settle(app);
        if (not_answering(app.bus)) return stopped(err, err_size);
        drain();
        put(err, err_size, "приложение процесса " + std::to_string(pid) + " не отвечает: " + root.why);
        return SA_ATSPI_FAILED;
    }
    {
        const Narrow half(matching ? start + (until - start) / 2 : until);
        read_windows(guessed);
        const auto in = [](const WindowAsks& a, const Ref& r) {
            const auto w = std::find_if(a.windows.begin(), a.windows.end(), [&](const Node& n) { return n.ref == r; });
            return static_cast<size_t>(w - a.windows.begin());
        };
        std::vector<Ref> fresh;
        for (const Ref& r : root.children)
            if (in(guessed, r) == guessed.windows.size()) fresh.push_back(r);
        WindowAsks asked = send_windows(fresh, matching, role);
        read_windows(asked);
        // In the root's order, each from the batch it was asked in.
        for (const Ref& r : root.children) {
            WindowAsks& from = in(guessed, r) < guessed.windows.size() ? guessed : asked;
            const size_t i = in(from, r);
            windows.push_back(from.windows[i]);
            matched.push_back(std::exchange(from.matched[i], nullptr));
        }
        guessed.free_matched();
        asked.free_matched();
        windows_seen = {app, root.children};
        // GTK's GetMatches visits every widget of the window, showing or not.
        if (matching && Clock::now() - start > std::chrono::milliseconds(SLOW_MATCHES_MS)) slow_matches.insert(app.bus);
    }
    // Every element carries its window's extents, so the windows' come first.
    std::vector<Node*> known_windows;
    for (Node& w : windows)
        if (w.known && !w.located) known_windows.push_back(&w);
    locate(known_windows);
    const auto free_matched = [&] {
        for (DBusMessage*& m : matched)
            if (m != nullptr) dbus_message_unref(m), m = nullptr;
    };
    if (not_answering(app.bus)) {
        free_matched();
        return stopped(err, err_size);
    }
    std::vector<size_t> order;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < windows.size(); ++i)
            if (windows[i].known && (first(context, windows[i].name.c_str()) == 1) == (pass == 0)) order.push_back(i);
    Cuts cuts(showing_only != 0, limit_ms);
    for (const Node& w : windows)
        if (!w.known && !time_left()) cuts.add(cuts.time, nullptr, 1);
    bool inside = false;
    // Chromium without --force-renderer-accessibility: its own controls, and web documents with
    // nothing in them (an Electron program's whole window).
    int documents = 0, empty_documents = 0;
    const Emit emit{sink, context};
    for (size_t i : order) {
        Node* w = &windows[i];
        DBusMessage* reply = std::exchange(matched[i], nullptr);
        if (w->child_count > 0) inside = true;
        if (!time_left() || not_answering(app.bus)) {
            if (reply != nullptr) dbus_message_unref(reply);
            cuts.add(cuts.time, w, w->child_count);
            continue;
        }
        const Frame frame = frame_of(*w, pid);
        std::vector<Node> found;
        {
            // A quarter of what is left stays for where the elements found are (locate).
            const auto now = Clock::now();
            const Narrow finding(now + (until - now) * 3 / 4);
            if (!read_matches(*w, reply, found, cuts)) {
                found = walk(*w, frame, showing_only, role, cuts);
            } else {
                // With a name, among many found only those that have it are described: in a large
                // window, asking every node for all it is takes most of a lookup. When none has it,
                // all are, so that an empty page still tells.
                bool named = false;
                if (wanted != nullptr && found.size() > FEW_MATCHES) {
                    std::vector<Node*> b;
                    for (Node& n : found) b.push_back(&n);
                    const size_t asked = name_nodes(b);
                    if (asked < found.size()) cuts.add(cuts.time, w, static_cast<long>(found.size() - asked));
                    found.resize(asked);
                    std::vector<Node> kept;
                    for (Node& n : found)
                        if (wanted(context, n.name.c_str()) == 1) kept.push_back(n);
                    if (!kept.empty()) found = std::move(kept);
                    named = true;
                }
                // What each is and where, in one batch.
                size_t done = 0;
                while (done < found.size() && time_left() && not_answering(app.bus) == nullptr) {
                    const size_t end = std::min(found.size(), done + CHUNK);
                    std::vector<Pending> pending;
                    for (size_t k = done; k < end; ++k) pending.push_back(send_asks(found[k], DESCRIBE | LOCATE));
                    std::vector<Node*> without_all;
                    for (size_t k = done; k < end; ++k) read_asks(found[k], pending[k - done], without_all);
                    if (!without_all.empty()) ask_properties(without_all);
                    done = end;
                }
                long left_out = 0;
                for (const Node& n : found)
                    if (!n.known && !time_left()) ++left_out;
                if (left_out > 0) cuts.add(cuts.time, w, left_out);
                if (wanted != nullptr && !named) {
                    std::vector<Node> kept;
                    for (Node& n : found)
                        if (n.known && wanted(context, n.name.c_str()) == 1) kept.push_back(n);
                    if (!kept.empty()) found = std::move(kept);
                }
                std::vector<Node*> wanted_nodes;
                for (Node& n : found)
                    if (n.known && n.located && (!role || std::strcmp(word_of(n), role) == 0))
                        wanted_nodes.push_back(&n);
                ActionNames names = send_action_names(wanted_nodes);
                set_depths(*w, wanted_nodes, names);
            }
        }
        if (not_answering(app.bus)) {
            free_matched();
            return stopped(err, err_size);
        }
        std::vector<Node*> shown;
        if (!showing_only || shows(*w, frame)) shown.push_back(w);
        for (Node& n : found) {
            if (n.known && n.role == ATSPI_ROLE_DOCUMENT_WEB) {
                ++documents;
                if (n.child_count == 0) ++empty_documents;
            }
            if (n.known && (!role || std::strcmp(word_of(n), role) == 0)) shown.push_back(&n);
        }
        // Those a walk found, or Collection's batch, are located already.
        std::vector<Node*> unlocated;
        for (Node* n : shown)
            if (!n->located) unlocated.push_back(n);
        const size_t located = locate(unlocated);
        if (not_answering(app.bus)) {
            free_matched();
            return stopped(err, err_size);
        }
        if (located < unlocated.size()) cuts.add(cuts.time, w, static_cast<long>(unlocated.size() - located));
        for (Node* n : shown)
            if (n->located) emit(*n, *w, frame);
    }
    free_matched();
    settle(app);
    if (not_answering(app.bus)) return stopped(err, err_size);
    drain();
    cuts.tell(cut, context);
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

namespace {

// A known element of an application still answering; the single-element calls have
// OPERATION_MS in all from here.
bool valid(int h, char* err, size_t err_size) {
    allow(OPERATION_MS);
    if (!initialised || h < 0 || h >= static_cast<int>(handles.size())) {
        put(err, err_size, "элемента " + std::to_string(h) + " нет");
        return false;
    }
    if (const std::string* stopped = not_answering(handles[static_cast<size_t>(h)].ref.bus)) {
        put(err, err_size, *stopped);
        return false;
    }
    return true;
}

// A failed call's reason, or the application's silence when that is what it was.
void failed(int h, const std::string& why, char* err, size_t err_size) {
    const Ref& r = handles[static_cast<size_t>(h)].ref;
    settle(r);
    const std::string* stopped = not_answering(r.bus);
    drain();
    put(err, err_size, stopped ? *stopped : why);
}

// The action a user's click would trigger, asked of the element, for a handle whose lookup read
// no names of its actions.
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
    std::vector<DBusPendingCall*> calls;
    for (dbus_int32_t i = 0; i < count; ++i)
        calls.push_back(send(r, "org.a11y.atspi.Action", "GetName", DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID));
    std::vector<std::string> names(static_cast<size_t>(count));
    for (size_t i = 0; i < calls.size(); ++i) {
        std::string ignored;
        DBusMessage* m = wait(calls[i], "Action.GetName", ignored);
        if (m == nullptr) continue;
        const char* name = nullptr;
        if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) && name) names[i] = name;
        dbus_message_unref(m);
    }
    if (const std::string* stopped = not_answering(r.bus)) {
        why = *stopped;
        return -1;
    }
    return click_action(names);
}

// A call on an element whose method answers a boolean: 0 when it said true.
int answered_true(int h, DBusPendingCall* call, const char* member, char* err, size_t err_size) {
    std::string why;
    DBusMessage* r = wait(call, member, why);
    if (r == nullptr) {
        failed(h, why, err, err_size);
        return -1;
    }
    drain();
    dbus_bool_t ok = FALSE;
    const bool read = dbus_message_get_args(r, nullptr, DBUS_TYPE_BOOLEAN, &ok, DBUS_TYPE_INVALID);
    dbus_message_unref(r);
    if (read && ok) return 0;
    put(err, err_size, std::string(member) + (read ? ": элемент отказал" : ": ответ без результата"));
    return -1;
}

const char* const NULL_PATH = "/org/a11y/atspi/null";

}  // namespace

int text(int h, sa_atspi_text_sink sink, void* context, char* err, size_t err_size) {
    if (!valid(h, err, err_size)) return -1;
    // The whole text: -1 as its end, which GTK 4.8 answers with nothing; it takes a far end.
    const bool gtk4 = app_gtk4() && handles[static_cast<size_t>(h)].ref.bus == app.bus;
    dbus_int32_t from = 0, to = gtk4 ? INT32_MAX : -1;
    std::string why;
    DBusMessage* r = wait(send(handles[static_cast<size_t>(h)].ref, "org.a11y.atspi.Text", "GetText", DBUS_TYPE_INT32,
                               &from, DBUS_TYPE_INT32, &to, DBUS_TYPE_INVALID),
                          "Text.GetText", why);
    if (r == nullptr) {
        failed(h, why, err, err_size);
        return -1;
    }
    drain();
    const char* s = nullptr;
    const bool ok = dbus_message_get_args(r, nullptr, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID) && s != nullptr;
    if (ok) sink(context, s, std::strlen(s));
    dbus_message_unref(r);
    if (!ok) put(err, err_size, "Text.GetText: ответ без текста");
    return ok ? 0 : -1;
}

int act(int h, char* err, size_t err_size) {
    if (!valid(h, err, err_size)) return -1;
    const Ref r = handles[static_cast<size_t>(h)].ref;
    std::string why;
    // Chosen by the lookup just made, from the same names: asking them again costs two round trips.
    const int known = handles[static_cast<size_t>(h)].action;
    const dbus_int32_t index = known >= 0 ? known : default_action(r, why);
    if (index < 0) {
        failed(h, why, err, err_size);
        return -1;
    }
    return answered_true(h, send(r, "org.a11y.atspi.Action", "DoAction", DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID),
                         "Action.DoAction", err, err_size);
}

int set_text(int h, const char* text, char* err, size_t err_size) {
    if (!valid(h, err, err_size)) return -1;
    return answered_true(h,
                         send(handles[static_cast<size_t>(h)].ref, "org.a11y.atspi.EditableText", "SetTextContents",
                              DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID),
                         "EditableText.SetTextContents", err, err_size);
}

// From the element's window down, each answer asked again for the same point: toolkits differ in
// whether they answer the deepest element at once or only a direct child.
int at_point(int h, int x, int y, char* other, size_t other_size, char* err, size_t err_size) {
    if (!valid(h, err, err_size)) return SA_ATSPI_HIT_UNKNOWN;
    const Handle target = handles[static_cast<size_t>(h)];
    std::vector<Ref> path{target.window};
    // GTK 4 is asked in its window's coordinates, as its extents were moved from them.
    const bool gtk4 = app_gtk4() && target.ref.bus == app.bus;
    const dbus_int32_t px = x - target.dx, py = y - target.dy;
    const dbus_uint32_t screen = gtk4 ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    const auto at = [&](const Ref& r) {
        return send(r, "org.a11y.atspi.Component", "GetAccessibleAtPoint", DBUS_TYPE_INT32, &px, DBUS_TYPE_INT32, &py,
                    DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
    };
    // Where the lookup told the way down from the window, each level is asked at once: when each
    // names the next, the control is there, as a walk would have found a round trip per level
    // later. GTK 4.8 names the deepest element at once, so it is walked.
    if (const std::vector<Ref> way = way_down(target.window, target.ref); !gtk4 && way.size() > 1) {
        std::vector<DBusPendingCall*> asked;
        for (size_t i = 0; i + 1 < way.size(); ++i) asked.push_back(at(way[i]));
        bool along = true;
        for (size_t i = 0; i < asked.size(); ++i) {
            std::string why;
            DBusMessage* r = wait(asked[i], "Component.GetAccessibleAtPoint", why);
            if (r == nullptr) {
                along = false;
                continue;
            }
            DBusMessageIter it;
            Ref next;
            if (dbus_message_iter_init(r, &it)) next = read_ref(&it);
            dbus_message_unref(r);
            if (next.bus.empty()) next.bus = way[i].bus;
            along = along && next == way[i + 1];
        }
        if (along) {
            drain();
            return SA_ATSPI_HIT_CONTROL;
        }
    }
    for (int depth = 0; depth < MAX_DEPTH; ++depth) {
        std::string why;
        DBusMessage* r = wait(at(path.back()), "Component.GetAccessibleAtPoint", why);
        if (r == nullptr) {
            failed(h, why, err, err_size);
            return SA_ATSPI_HIT_UNKNOWN;
        }
        DBusMessageIter it;
        Ref next;
        if (dbus_message_iter_init(r, &it)) next = read_ref(&it);
        dbus_message_unref(r);
        if (next.path.empty() || next.path == NULL_PATH || next == path.back()) break;
        if (next.bus.empty()) next.bus = path.back().bus;
        path.push_back(next);
    }
    for (const Ref& r : path)
        if (r == target.ref) {
            drain();
            return SA_ATSPI_HIT_CONTROL;
        }
    // GTK 4.8 answers the deepest element at once (a button's label), and none over an empty
    // spot of its window, where it cannot tell what is there. The control may hold what was found.
    if (gtk4 && path.size() == 1) {
        drain();
        put(err, err_size, "GTK 4 не называет элемент в точке (Component.GetAccessibleAtPoint)");
        return SA_ATSPI_HIT_UNKNOWN;
    }
    Ref up = path.back();
    for (int depth = 0; depth < MAX_DEPTH && !(up == target.window); ++depth) {
        Node n;
        const char* accessible = ACCESSIBLE;
        const char* key = "Parent";
        std::string why;
        DBusMessage* r =
            wait(send(up, PROPERTIES, "Get", DBUS_TYPE_STRING, &accessible, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID),
                 "Properties.Get Parent", why);
        if (r == nullptr) break;
        read_variant(n, "Parent", r);
        dbus_message_unref(r);
        if (n.parent.path.empty() || n.parent.path == NULL_PATH) break;
        if (n.parent == target.ref) {
            drain();
            return SA_ATSPI_HIT_CONTROL;
        }
        up = n.parent;
    }
    Node deepest;
    deepest.ref = path.back();
    std::vector<Node*> one{&deepest};
    describe(one, false);
    if (!deepest.known) {
        failed(h, deepest.why, err, err_size);
        return SA_ATSPI_HIT_UNKNOWN;
    }
    drain();
    char* role = atspi_role_get_name(deepest.role);
    const std::string what = std::string(role ? role : "?") + " «" + deepest.name + "»";
    g_free(role);
    put(other, other_size, path.size() == 1 ? "ничего из окна " + what : what);
    return SA_ATSPI_HIT_OTHER;
}

int focused(int h, char* err, size_t err_size) {
    if (!valid(h, err, err_size)) return -1;
    std::string why;
    DBusMessage* r = wait(send(handles[static_cast<size_t>(h)].ref, ACCESSIBLE, "GetState"), "GetState", why);
    if (r == nullptr) {
        failed(h, why, err, err_size);
        return -1;
    }
    drain();
    std::uint64_t states = 0;
    int word = 0;
    each_in_array(r, [&](DBusMessageIter* it) {
        dbus_uint32_t bits = 0;
        if (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_UINT32) dbus_message_iter_get_basic(it, &bits);
        if (word < 2) states |= std::uint64_t{bits} << (32 * word);
        ++word;
    });
    dbus_message_unref(r);
    if (word == 0) {
        put(err, err_size, "GetState: ответ без состояний");
        return -1;
    }
    return (states >> ATSPI_STATE_FOCUSED) & 1u ? 1 : 0;
}

}  // namespace sa_atspi
