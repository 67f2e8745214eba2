// AT-SPI through the module beside the executable: GLib and libatspi are mapped only once a
// lookup is made, never while the program waits for the messenger.
#include "platform/accessibility.hpp"

#include <fstream>
#include <iterator>

#include "common/paths.hpp"
#include "platform/linux/atspi/atspi_api.h"
#include "platform/module.hpp"
#include "platform/self_path.hpp"
#include "platform/text_case.hpp"

namespace sa::platform {

namespace {

// Outcome of the one attempt to load the module: either `api` is set and `error` is empty, or
// `api` is null and `error` holds the reason.
struct Loaded {
    const sa_atspi_api* api = nullptr;
    std::string error;
};

using Entry = const sa_atspi_api* (*)();

// Finds the module in the executable's own folder, maps it, looks up its entry function and calls
// that for the table of functions. Each step needs the one before it, and the first that fails
// ends the attempt with a text naming the module.
Loaded load() {
    std::string error;
    const auto exe = executable_path(error);
    if (!exe) return {nullptr, "модуль " SA_ATSPI_MODULE_NAME ": " + error};
    const std::filesystem::path path = exe->parent_path() / SA_ATSPI_MODULE_NAME;
    const std::string shown = "модуль доступности (" + path_text(path) + "): ";
    const Module module = load_module(path, error);
    if (module.handle == nullptr) return {nullptr, shown + error};
    void* symbol = module_symbol(module, SA_ATSPI_ENTRY, error);
    if (symbol == nullptr) return {nullptr, shown + error};
    const sa_atspi_api* api = reinterpret_cast<Entry>(symbol)();
    // The version is compared before any function of the table is called, since a table of another
    // version may be laid out differently.
    if (api == nullptr || api->version != SA_ATSPI_API_VERSION)
        return {nullptr, shown + "версия модуля не совпадает с программой"};
    return {api, {}};
}

const sa_atspi_api* api(std::string& error) {
    // A function-local static, so load() runs on the first call only. A failure is kept too: later
    // calls return null with the same text and do not try again until the program restarts. On
    // success `error` is left as it was.
    static const Loaded loaded = load();
    if (loaded.api == nullptr) error = loaded.error;
    return loaded.api;
}

// Reads to the end of the stream without asking for a size, because files under /proc report a
// length of zero. A process that has ended, or a file that may not be read, gives an empty string
// and no error.
std::string read_proc(ProcessId pid, const char* what) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* const HINT_CHROMIUM =
    "Chromium and Electron programs join the accessibility tree only where the desktop's accessibility is on or "
    "with ACCESSIBILITY_ENABLED=1 in their environment, and show their controls there only when started with "
    "--force-renderer-accessibility.";
const char* const HINT_QT =
    "Qt programs join the accessibility tree on X11 once the accessibility bus runs; on Wayland only with "
    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 in their environment.";
const char* const HINT_GTK2 =
    "GTK 2 programs join the accessibility tree only with GTK_MODULES=gail:atk-bridge in their environment (Debian's "
    "packages libgail-common and libatk-adaptor).";
// The user starts the messenger from a menu or an autostart entry, not a shell.
const char* const HINT_LAUNCHER =
    " 'status_automation_setup launcher on' writes your copies of the messenger's menu and autostart entries that "
    "start it so; then start it again.";
const char* const HINT_GTK =
    "GTK programs join the accessibility tree unless started with NO_AT_BRIDGE=1 in their environment: start the "
    "messenger without it.";

// What helps a program of this toolkit show its controls, told from the libraries it maps (its
// maps and environment are readable for the same user); all of them when that cannot be told.
std::string hint_for(ProcessId pid) {
    // When this comes back empty, no library name below matches and the answer is the full list of
    // hints.
    const std::string maps = read_proc(pid, "maps");
    const std::string environ = read_proc(pid, "environ");
    const bool no_bridge = ("\0" + environ + '\0').find(std::string("\0NO_AT_BRIDGE=1\0", 16)) != std::string::npos;
    // Chromium first: it maps GTK too, for its dialogs.
    if (maps.find("chromium") != std::string::npos || maps.find("chrome") != std::string::npos ||
        maps.find("electron") != std::string::npos || maps.find("libnode") != std::string::npos)
        return std::string(HINT_CHROMIUM) + HINT_LAUNCHER;
    // Qt before GTK: a Qt program with the GTK platform theme maps GTK's libraries as well.
    for (const char* qt : {"libQt5Core", "libQt5Gui", "libQt5Widgets", "libQt6Core", "libQt6Gui", "libQt6Widgets"})
        if (maps.find(qt) != std::string::npos) return std::string(HINT_QT) + HINT_LAUNCHER;
    if (maps.find("libgtk-x11-2.0") != std::string::npos) return std::string(HINT_GTK2) + HINT_LAUNCHER;
    // Unlike the other toolkits' hints, this one does not point to the launcher command: it asks
    // for a variable to be absent, not for one to be added.
    if (maps.find("libgtk-3") != std::string::npos || maps.find("libgtk-4") != std::string::npos)
        return no_bridge ? std::string(HINT_GTK) + " This one was started with NO_AT_BRIDGE=1." : HINT_GTK;
    std::string all = std::string(HINT_CHROMIUM) + " " + HINT_QT + " " + HINT_GTK2 + " " + HINT_GTK + HINT_LAUNCHER;
    if (no_bridge) all += " This program was started with NO_AT_BRIDGE=1.";
    return all;
}

// What the callbacks below need, handed through the module's C interface as a void pointer. Title
// and name are lowered once here, so each callback lowers only the text it is given.
struct Context {
    std::string title;                // lowered
    std::optional<std::string> name;  // lowered
    AccessibleElements* out;
};

// A match anywhere in the title is enough, in any case: "chat" matches "My Chat - 3 new". An empty
// wanted title matches every window.
int window_first(void* context, const char* title) {
    const auto* c = static_cast<const Context*>(context);
    return to_lower(title).find(c->title) != std::string::npos ? 1 : 0;
}

// The name compared in any case, as the caller compares it; no name wants every element.
int name_wanted(void* context, const char* name) {
    const auto* c = static_cast<const Context*>(context);
    return !c->name || to_lower(name) == *c->name ? 1 : 0;
}

// Receives one element from the module and copies it into the program's own type, at the end of
// the result's list. Position and window rectangle keep their defaults when the module says it has
// none.
void take(void* context, const sa_atspi_element* e) {
    AccessibleElement a;
    a.role = e->role;
    a.toolkit_role = e->toolkit_role;
    a.name = e->name;
    a.id = e->id;
    if (e->has_extents) a.extents = {e->x, e->y, e->width, e->height};
    // The actions arrive as one string separated by newlines: "click\npress" gives "click" and
    // "press". An empty string gives no action, and a newline at the very end adds no empty one.
    for (const char* p = e->actions; *p != '\0';) {
        const char* end = p;
        while (*end != '\0' && *end != '\n') ++end;
        a.actions.emplace_back(p, end);
        p = *end == '\n' ? end + 1 : end;
    }
    a.showing = e->showing != 0;
    a.has_text = e->has_text != 0;
    a.editable = e->editable != 0;
    a.depth = e->depth;
    a.handle = e->handle;
    a.focused = e->focused != 0;
    if (e->has_window) a.window = {e->wx, e->wy, e->ww, e->wh};
    a.window_name = e->window_name;
    static_cast<Context*>(context)->out->elements.push_back(std::move(a));
}

void cut_note(void* context, const char* note) { static_cast<Context*>(context)->out->cut.emplace_back(note); }

// Takes a length, so the bytes need no terminator, and adds to what is there, so a text may arrive
// in several pieces.
void append(void* context, const char* bytes, size_t size) { static_cast<std::string*>(context)->append(bytes, size); }

static_assert(static_cast<int>(APP_ANSWER_LIMIT * 1000 + 0.5) == SA_ATSPI_ANSWER_MS,
              "the module waits for an application as long as the program says it does");

// Adding a half rounds to the nearest millisecond where the cast alone would cut off: 2.0006 s
// gives 2001, not 2000.
int limit_ms(double seconds) { return static_cast<int>(seconds * 1000 + 0.5); }

// The common path of accessible_elements and accessible_tree. `showing_only` also picks the time
// limit: LOOKUP_LIMIT for a search, TREE_LIMIT for the whole tree.
AccessibleElements lookup(ProcessId pid, const std::string& window_title, const std::optional<std::string>& role,
                          const std::optional<std::string>& name, bool showing_only) {
    AccessibleElements result;
    const sa_atspi_api* a = api(result.error);
    if (a == nullptr) return result;
    // Points at the local `result`, which the callbacks fill while the module's call runs, so
    // neither may be used by the module after that call returns.
    Context context{to_lower(window_title), name ? std::optional(to_lower(*name)) : std::nullopt, &result};
    char err[1024] = "";
    const int code =
        a->elements(static_cast<int>(pid), window_first, role ? role->c_str() : nullptr, name ? name_wanted : nullptr,
                    showing_only ? 1 : 0, limit_ms(showing_only ? LOOKUP_LIMIT : TREE_LIMIT), take, cut_note, &context,
                    err, sizeof err);
    // SA_ATSPI_FRAME_ONLY counts as reached and still carries an error and a hint. Elements
    // delivered before a failure stay in the result, so a caller has to look at these fields and
    // not only at the list.
    result.reached = code == SA_ATSPI_OK || code == SA_ATSPI_FRAME_ONLY;
    result.unresponsive = code == SA_ATSPI_NOT_ANSWERING;
    if (code != SA_ATSPI_OK) result.error = err;
    if (code == SA_ATSPI_NO_APP || code == SA_ATSPI_FRAME_ONLY) result.hint = hint_for(pid);
    return result;
}

}  // namespace

// An empty string means the application was reached; otherwise it is the reason, from loading the
// module or from the module itself.
std::string reach_accessibility(ProcessId pid) {
    std::string error;
    const sa_atspi_api* a = api(error);
    if (a == nullptr) return error;
    char err[1024] = "";
    return a->reach(static_cast<int>(pid), err, sizeof err) == SA_ATSPI_OK ? std::string() : std::string(err);
}

AccessibleElements accessible_elements(ProcessId pid, const std::string& window_title,
                                       const std::optional<std::string>& role, const std::optional<std::string>& name) {
    return lookup(pid, window_title, role, name, true);
}

AccessibleElements accessible_tree(ProcessId pid, const std::string& window_title) {
    return lookup(pid, window_title, std::nullopt, std::nullopt, false);
}

// The text is collected piece by piece, and whatever had arrived is dropped when the call fails.
// `handle` is the one take() stored in the element.
std::optional<std::string> accessible_text(int handle, std::string& error) {
    const sa_atspi_api* a = api(error);
    if (a == nullptr) return std::nullopt;
    std::string text;
    char err[1024] = "";
    if (a->text(handle, append, &text, err, sizeof err) != 0) {
        error = err;
        return std::nullopt;
    }
    return text;
}

bool accessible_act(int handle, std::string& error) {
    const sa_atspi_api* a = api(error);
    if (a == nullptr) return false;
    char err[1024] = "";
    if (a->act(handle, err, sizeof err) == 0) return true;
    error = err;
    return false;
}

// Passed as a C string, so the text ends at its first null byte.
bool accessible_set_text(int handle, const std::string& text, std::string& error) {
    const sa_atspi_api* a = api(error);
    if (a == nullptr) return false;
    char err[1024] = "";
    if (a->set_text(handle, text.c_str(), err, sizeof err) == 0) return true;
    error = err;
    return false;
}

ElementAtPoint accessible_at_point(int handle, int x, int y) {
    ElementAtPoint result;
    const sa_atspi_api* a = api(result.error);
    if (a == nullptr) return result;
    char other[1024] = "", err[1024] = "";
    const int hit = a->at_point(handle, x, y, other, sizeof other, err, sizeof err);
    // Any code but these two is a failure: `hit` keeps its default and `error` gets the module's
    // text. `other` is filled only when something else is at the point.
    if (hit == SA_ATSPI_HIT_CONTROL) result.hit = ElementAtPoint::Hit::control;
    else if (hit == SA_ATSPI_HIT_OTHER) result.hit = ElementAtPoint::Hit::other, result.other = other;
    else result.error = err;
    return result;
}

std::optional<bool> accessible_focused(int handle, std::string& error) {
    const sa_atspi_api* a = api(error);
    if (a == nullptr) return std::nullopt;
    char err[1024] = "";
    const int focused = a->focused(handle, err, sizeof err);
    // Three outcomes share one number: negative is a failure, 1 is focused, anything else is not
    // focused.
    if (focused < 0) {
        error = err;
        return std::nullopt;
    }
    return focused == 1;
}

// Needs no handle or process, but the work is done in the module, so it fails with the loading
// error where the module cannot be loaded. The input is read up to its first null byte.
std::optional<std::string> normalize_nfc(const std::string& text, std::string& error) {
    const sa_atspi_api* a = api(error);
    if (a == nullptr) return std::nullopt;
    std::string composed;
    char err[1024] = "";
    if (a->normalize(text.c_str(), append, &composed, err, sizeof err) != 0) {
        error = err;
        return std::nullopt;
    }
    return composed;
}

}  // namespace sa::platform
