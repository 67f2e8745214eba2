// The accessibility tree on Windows through Active Accessibility (oleacc). UI Automation would
// give more (its AutomationId, the newer toolkits' own providers), but Wine has no UI Automation
// client to test it against; MSAA is what every toolkit still answers, and on a UIA-only control
// the system's bridge answers MSAA calls too.
//
// oleacc, ole32 and oleaut32 are loaded on first use, so the program that waits for the messenger
// at log-in maps none of them. Every call on the tree runs on one worker thread of our own, which
// owns the COM apartment and every object the lookups keep, and the caller waits for it a limited
// time: a hung messenger stalls a cross-process call, and then only that thread waits.
#include "platform/accessibility.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <windows.h>
#include <commctrl.h>  // the split and command-link button styles
#include <ole2.h>
#include <oleacc.h>

#include "platform/text_case.hpp"
#include "platform/windows/wide.hpp"

namespace sa::platform {

namespace {

// How long a caller waits for one lookup; past it the tree is given up until the worker, stuck in
// the messenger, comes back.
constexpr auto call_limit = std::chrono::seconds(15);
constexpr int call_limit_seconds = 15;
// How long a window may take to answer the check before its tree is read.
constexpr UINT answer_limit_ms = 2000;
// A walk stops after this many elements (a tree with a cycle, or a web page of thousands).
constexpr int node_cap = 5000;
constexpr int depth_cap = 64;

const char* const HINT_NOTHING =
    "The program's windows expose no controls to Active Accessibility. A Chromium or Electron program exposes its "
    "page when started with --force-renderer-accessibility; a program that answers only UI Automation cannot be read "
    "here. Use an image or a position for its targets.";
const char* const HINT_CHROMIUM =
    "This is a Chromium or Electron window, and it exposes no controls: start the program with "
    "--force-renderer-accessibility (add it to its shortcut or autostart entry), then list the tree again.";

// The calls taken from the loaded libraries.
struct Api {
    decltype(&::AccessibleObjectFromWindow) object_from_window = nullptr;
    decltype(&::AccessibleChildren) children = nullptr;
    decltype(&::WindowFromAccessibleObject) window_from_object = nullptr;
    decltype(&::GetRoleTextW) role_text = nullptr;
    decltype(&::CoInitializeEx) co_initialize = nullptr;
    decltype(&::VariantClear) variant_clear = nullptr;
    decltype(&::SysFreeString) free_string = nullptr;
    decltype(&::SysStringLen) string_length = nullptr;
    decltype(&::SysAllocStringLen) alloc_string = nullptr;
};

// An element as the lookups found it, kept for accessible_text: an object and a child id in it.
struct Kept {
    IAccessible* object;
    LONG child;
};

// The worker thread and its one task at a time. Never destroyed: a worker stuck in a hung
// messenger must find its state in place whenever it comes back.
struct Worker {
    std::mutex call;  // one caller at a time
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::shared_ptr<std::function<void()>> task;
    bool done = false;
    bool stuck = false;
    // Touched on the worker thread only.
    Api api;
    std::vector<Kept> kept;
};

Worker* worker = nullptr;
std::string start_error;  // why the facility cannot be used, once starting failed
std::once_flag started;

void worker_loop(Worker* w) {
    for (;;) {
        std::shared_ptr<std::function<void()>> task;
        {
            std::unique_lock lock(w->mutex);
            w->wake.wait(lock, [&] { return w->task != nullptr && !w->done; });
            task = w->task;
        }
        (*task)();
        {
            std::lock_guard lock(w->mutex);
            w->done = true;
        }
        w->finished.notify_all();
    }
}

// Runs `body` on the worker thread; false with the reason when it did not end within the limit.
bool run_on_worker(std::function<void()> body, std::string& error) {
    std::lock_guard serial(worker->call);
    std::unique_lock lock(worker->mutex);
    // A task that outlived its limit may end later; till then the worker is still inside it.
    if (worker->stuck && !worker->done) {
        error = "дерево доступности не отвечает с прошлого обращения (ответа не было за " +
                std::to_string(call_limit_seconds) + " сек)";
        return false;
    }
    worker->stuck = false;
    worker->task = std::make_shared<std::function<void()>>(std::move(body));
    worker->done = false;
    worker->wake.notify_all();
    if (!worker->finished.wait_for(lock, call_limit, [] { return worker->done; })) {
        worker->stuck = true;
        error = "дерево доступности не ответило за " + std::to_string(call_limit_seconds) +
                " сек: программа, видимо, не отвечает";
        return false;
    }
    worker->task = nullptr;
    return true;
}

template <class F>
bool load(HMODULE module, const char* name, F& to, std::string& error) {
    to = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (to == nullptr && error.empty()) error = system_error(("GetProcAddress(" + std::string(name) + ")").c_str());
    return to != nullptr;
}

// The system's own copy only: a library of that name beside the program is not loaded in its place.
HMODULE load_system_library(const wchar_t* name, std::string& error) {
    HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr && error.empty())
        error = "не удалось загрузить " + utf8_from_wide(name) + ": " + system_error("LoadLibraryExW");
    return module;
}

std::string load_api(Api& api) {
    std::string error;
    HMODULE oleacc = load_system_library(L"oleacc.dll", error);
    HMODULE ole32 = load_system_library(L"ole32.dll", error);
    HMODULE oleaut32 = load_system_library(L"oleaut32.dll", error);
    if (!error.empty()) return error;
    load(oleacc, "AccessibleObjectFromWindow", api.object_from_window, error);
    load(oleacc, "AccessibleChildren", api.children, error);
    load(oleacc, "WindowFromAccessibleObject", api.window_from_object, error);
    load(oleacc, "GetRoleTextW", api.role_text, error);
    load(ole32, "CoInitializeEx", api.co_initialize, error);
    load(oleaut32, "VariantClear", api.variant_clear, error);
    load(oleaut32, "SysFreeString", api.free_string, error);
    load(oleaut32, "SysStringLen", api.string_length, error);
    load(oleaut32, "SysAllocStringLen", api.alloc_string, error);
    return error.empty() ? std::string() : "Active Accessibility недоступна: " + error;
}

// Loads the libraries and starts the worker, once; empty, or why the tree cannot be used.
std::string start() {
    std::call_once(started, [] {
        auto* w = new Worker;
        if (start_error = load_api(w->api); !start_error.empty()) return;
        std::thread(worker_loop, w).detach();
        worker = w;
        // The worker's own apartment: the objects it gets live and are called there only.
        auto hr = std::make_shared<HRESULT>(E_FAIL);
        std::string error;
        if (!run_on_worker([w, hr] { *hr = w->api.co_initialize(nullptr, COINIT_APARTMENTTHREADED); }, error))
            start_error = error;
        else if (FAILED(*hr)) start_error = hresult_error("CoInitializeEx", *hr);
    });
    return start_error;
}

// ---- The process's windows.

struct TopWindow {
    HWND handle;
    std::string title;
};

std::string text_of(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int n = GetWindowTextW(window, text.data(), length + 1);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return utf8_from_wide(text);
}

std::wstring class_of(HWND window) {
    wchar_t name[256] = L"";
    // The class a control is built on: "Button" also for a toolkit's superclass of it.
    const UINT n = RealGetWindowClassW(window, name, 256);
    return std::wstring(name, n);
}

struct WindowSearch {
    DWORD pid;
    std::vector<TopWindow> found;
};

BOOL CALLBACK collect(HWND window, LPARAM search) {
    auto* s = reinterpret_cast<WindowSearch*>(search);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Hidden windows (input-method helpers, a window closed to the tray) offer nothing to click.
    if (owner == s->pid && IsWindowVisible(window)) s->found.push_back({window, text_of(window)});
    return TRUE;
}

// The process's visible top-level windows: those whose title holds `title` in any case first,
// then the others, each group in the system's front-to-back order.
std::vector<TopWindow> process_windows(ProcessId pid, const std::string& title, std::string& error) {
    if (pid <= 0 || pid > static_cast<ProcessId>(MAXDWORD)) {
        error = "процесс " + std::to_string(pid) + " не может быть процессом Windows";
        return {};
    }
    WindowSearch search{static_cast<DWORD>(pid), {}};
    SetLastError(0);
    if (!EnumWindows(collect, reinterpret_cast<LPARAM>(&search)) && GetLastError() != 0) {
        error = system_error("EnumWindows");
        return {};
    }
    if (search.found.empty()) {
        error = "окна процесса " + std::to_string(pid) + " не найдены";
        return {};
    }
    const std::string wanted = to_lower(title);
    std::vector<TopWindow> ordered, rest;
    for (TopWindow& w : search.found)
        (to_lower(w.title).find(wanted) != std::string::npos ? ordered : rest).push_back(std::move(w));
    ordered.insert(ordered.end(), rest.begin(), rest.end());
    return ordered;
}

// Zero when the window's thread takes its messages, else the system's code for why not: every
// call on its tree sends it some, and a hung program would keep them waiting. A window that
// stopped answering just now is caught too, where IsHungAppWindow waits for five seconds of silence.
DWORD unanswered(HWND window) {
    DWORD_PTR result = 0;
    SetLastError(0);
    if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, answer_limit_ms, &result) != 0)
        return 0;
    const DWORD code = GetLastError();
    return code != 0 ? code : ERROR_TIMEOUT;
}

// ---- Reading elements (on the worker thread).

VARIANT child_id(LONG child) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = child;
    return v;
}

VARIANT empty_variant() {
    VARIANT v;
    v.vt = VT_EMPTY;
    return v;
}

std::string take_string(const Api& api, BSTR text) {
    std::string out =
        text != nullptr ? utf8_from_wide(std::wstring_view(text, api.string_length(text))) : std::string();
    if (text != nullptr) api.free_string(text);
    return out;
}

// An element to read: an object and a child id in it, and the window it lies in. The controls of
// a plain Win32 program are windows of their own, each read through its window's client object.
struct Node {
    IAccessible* object;  // one reference held by the node
    LONG child;
    HWND window;
    bool is_window;  // the element is `window`'s client object
    int depth;
    bool parent_showing;
};

const char* shared_role(LONG role, LONG state) {
    switch (role) {
        case ROLE_SYSTEM_PUSHBUTTON: return "button";
        case ROLE_SYSTEM_TEXT: return (state & STATE_SYSTEM_READONLY) ? "" : "text";
        case ROLE_SYSTEM_STATICTEXT: return "label";
        case ROLE_SYSTEM_GRAPHIC: return "image";
        case ROLE_SYSTEM_LINK: return "link";
        case ROLE_SYSTEM_MENUITEM: return "menu item";
        case ROLE_SYSTEM_PAGETAB: return "tab";
        case ROLE_SYSTEM_CHECKBUTTON: return "check box";
        case ROLE_SYSTEM_LISTITEM: return "list item";
        default: return "";
    }
}

// Wine answers ROLE_SYSTEM_CLIENT for a standard control it has no proxy for (a BUTTON among
// them), where Windows' own proxies answer by the control's class and style: the same rule here.
const char* role_by_class(HWND window) {
    const std::wstring name = class_of(window);
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    if (CompareStringOrdinal(name.c_str(), -1, L"Button", -1, TRUE) == CSTR_EQUAL) {
        switch (style & BS_TYPEMASK) {
            case BS_PUSHBUTTON:
            case BS_DEFPUSHBUTTON:
            case BS_OWNERDRAW:
            case BS_SPLITBUTTON:
            case BS_DEFSPLITBUTTON:
            case BS_COMMANDLINK:
            case BS_DEFCOMMANDLINK: return "button";
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
            case BS_3STATE:
            case BS_AUTO3STATE: return "check box";
            default: return "";
        }
    }
    if (CompareStringOrdinal(name.c_str(), -1, L"Static", -1, TRUE) == CSTR_EQUAL) {
        const LONG_PTR type = style & SS_TYPEMASK;
        return type == SS_ICON || type == SS_BITMAP || type == SS_ENHMETAFILE ? "image" : "label";
    }
    if (CompareStringOrdinal(name.c_str(), -1, L"Edit", -1, TRUE) == CSTR_EQUAL)
        return (style & ES_READONLY) ? "" : "text";
    return "";
}

AccessibleElement read_element(const Api& api, const Node& node) {
    AccessibleElement e;
    e.depth = node.depth;
    VARIANT self = child_id(node.child);
    BSTR text = nullptr;
    if (node.object->get_accName(self, &text) == S_OK) e.name = take_string(api, text);
    LONG state = 0;
    bool state_known = false;
    VARIANT v = empty_variant();
    if (node.object->get_accState(self, &v) == S_OK && v.vt == VT_I4) {
        state = v.lVal;
        state_known = true;
    }
    api.variant_clear(&v);
    LONG role = 0;
    if (node.object->get_accRole(self, &v) == S_OK) {
        if (v.vt == VT_I4) {
            role = v.lVal;
            wchar_t word[128] = L"";
            const UINT n = api.role_text(static_cast<DWORD>(role), word, 128);
            e.toolkit_role = utf8_from_wide(std::wstring_view(word, n));
        } else if (v.vt == VT_BSTR && v.bstrVal != nullptr) {
            e.toolkit_role = utf8_from_wide(std::wstring_view(v.bstrVal, api.string_length(v.bstrVal)));
        }
    }
    api.variant_clear(&v);
    e.role = shared_role(role, state);
    if (node.is_window && (role == ROLE_SYSTEM_CLIENT || role == 0)) {
        e.role = role_by_class(node.window);
        // Then the class is what says what the control is: "client, class Button".
        if (!e.role.empty()) e.toolkit_role += ", class " + utf8_from_wide(class_of(node.window));
    }

    if (node.is_window) {
        // The window stands for the control, as its window object would on Windows: its whole
        // rectangle, border included (a client object alone gives the area inside the border).
        RECT r{};
        if (GetWindowRect(node.window, &r)) e.extents = {r.left, r.top, r.right - r.left, r.bottom - r.top};
        // The control id: what Windows' UI Automation gives a Win32 control as its AutomationId.
        if ((GetWindowLongPtrW(node.window, GWL_STYLE) & WS_CHILD) != 0)
            if (const int id = GetDlgCtrlID(node.window); id != 0) e.id = std::to_string(id);
    } else {
        LONG left = 0, top = 0, width = 0, height = 0;
        if (node.object->accLocation(&left, &top, &width, &height, self) == S_OK)
            e.extents = {static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
                         static_cast<int>(height)};
    }
    text = nullptr;
    if (node.object->get_accDefaultAction(self, &text) == S_OK)
        if (std::string action = take_string(api, text); !action.empty()) e.actions.push_back(std::move(action));
    text = nullptr;
    if (node.object->get_accValue(self, &text) == S_OK) {
        e.has_text = true;
        take_string(api, text);
        // Only a field's value is its text; a read-only one refuses put_accValue.
        e.editable = e.role == "text" && !(state_known && (state & STATE_SYSTEM_READONLY) != 0);
    }
    bool visible = true;
    if (state_known) visible = (state & (STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_OFFSCREEN)) == 0;
    // A hidden control's client object may still call itself visible.
    if (node.is_window && !IsWindowVisible(node.window)) visible = false;
    e.showing = node.parent_showing && visible;
    return e;
}

// The client object of a window, which carries the control's role and name; null on failure.
IAccessible* client_of(const Api& api, HWND window, HRESULT* result = nullptr) {
    IAccessible* object = nullptr;
    const HRESULT hr = api.object_from_window(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                              reinterpret_cast<void**>(&object));
    if (result != nullptr) *result = hr;
    return SUCCEEDED(hr) ? object : nullptr;
}

// A top-level window's client object, the root of its part of the tree; null, with the reason in
// `error` unless it holds one already, when the window does not answer or gives none.
IAccessible* window_root(const Api& api, const TopWindow& top, ProcessId pid, std::string& error) {
    const std::string window = "окно «" + top.title + "» процесса " + std::to_string(pid);
    if (const DWORD code = unanswered(top.handle); code != 0) {
        if (error.empty()) error = window + " не отвечает: " + system_error("SendMessageTimeoutW(WM_NULL)", code);
        return nullptr;
    }
    HRESULT hr = S_OK;
    IAccessible* object = client_of(api, top.handle, &hr);
    if (object == nullptr && error.empty()) error = window + ": " + hresult_error("AccessibleObjectFromWindow", hr);
    return object;
}

struct Walk {
    const Api& api;
    std::vector<Kept>& kept;
    bool showing_only;
    std::vector<AccessibleElement> elements;
    std::set<HWND> windows_seen;
    int nodes = 0;
};

void visit(Walk& walk, Node node);

// The children of an element: what the object gives, with each child that is a window of its own
// read through that window's client object, since Wine's window objects answer nothing and on
// Windows their frame parts (title bar, scroll bars) only add noise. With no children given, a
// window's child windows, in the system's order.
void visit_children(Walk& walk, const Node& node, bool showing) {
    if (node.child != CHILDID_SELF) return;  // a simple element has none
    const Api& api = walk.api;
    std::vector<Node> children;
    const auto add_window = [&](HWND window) {
        if (!walk.windows_seen.insert(window).second) return;
        if (IAccessible* object = client_of(api, window))
            children.push_back({object, CHILDID_SELF, window, true, node.depth + 1, showing});
    };
    LONG count = 0;
    if (node.object->get_accChildCount(&count) == S_OK && count > 0) {
        std::vector<VARIANT> got(static_cast<std::size_t>(std::min<LONG>(count, node_cap)));
        LONG n = 0;
        if (SUCCEEDED(api.children(node.object, 0, static_cast<LONG>(got.size()), got.data(), &n))) {
            for (LONG i = 0; i < n && i < static_cast<LONG>(got.size()); ++i) {
                VARIANT& v = got[static_cast<std::size_t>(i)];
                if (v.vt == VT_I4) {
                    node.object->AddRef();
                    children.push_back({node.object, v.lVal, node.window, false, node.depth + 1, showing});
                } else if (v.vt == VT_DISPATCH && v.pdispVal != nullptr) {
                    IAccessible* object = nullptr;
                    if (SUCCEEDED(
                            v.pdispVal->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&object)))) {
                        HWND window = nullptr;
                        if (FAILED(api.window_from_object(object, &window)) || window == nullptr) window = node.window;
                        if (window != node.window && IsChild(node.window, window)) {
                            object->Release();
                            add_window(window);
                        } else {
                            children.push_back({object, CHILDID_SELF, window, false, node.depth + 1, showing});
                        }
                    }
                }
                api.variant_clear(&v);
            }
        }
    }
    if (children.empty() && node.is_window)
        for (HWND c = GetWindow(node.window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) add_window(c);
    for (Node& child : children) visit(walk, child);
}

void visit(Walk& walk, Node node) {
    if (walk.nodes >= node_cap || node.depth > depth_cap) {
        node.object->Release();
        return;
    }
    ++walk.nodes;
    AccessibleElement e = read_element(walk.api, node);
    const bool showing = e.showing;
    if (!walk.showing_only || showing) {
        e.handle = static_cast<int>(walk.kept.size());
        walk.kept.push_back({node.object, node.child});  // the node's reference goes to the table
        node.object->AddRef();                           // and the node keeps one for its children
        walk.elements.push_back(std::move(e));
    }
    if (!walk.showing_only || showing) visit_children(walk, node, showing);
    node.object->Release();
}

AccessibleElements walk_windows(Worker* w, ProcessId pid, const std::string& title, bool showing_only) {
    AccessibleElements result;
    std::string error;
    const std::vector<TopWindow> windows = process_windows(pid, title, error);
    if (windows.empty()) {
        result.error = error;
        return result;
    }
    Walk walk{w->api, w->kept, showing_only, {}, {}, 0};
    bool chromium = false;
    for (const TopWindow& top : windows) {
        IAccessible* object = window_root(w->api, top, pid, error);
        if (object == nullptr) continue;
        chromium = chromium || class_of(top.handle).rfind(L"Chrome_WidgetWin", 0) == 0;
        walk.windows_seen.insert(top.handle);
        visit(walk, {object, CHILDID_SELF, top.handle, true, 0, true});
    }
    if (walk.nodes == 0) {
        result.error = error;
        return result;
    }
    result.reached = true;
    bool useful = false;
    for (const AccessibleElement& e : walk.elements) useful = useful || (e.depth > 0 && !e.role.empty());
    if (!useful) result.hint = chromium ? HINT_CHROMIUM : HINT_NOTHING;
    result.elements = std::move(walk.elements);
    return result;
}

AccessibleElements on_worker(ProcessId pid, const std::string& title, bool showing_only) {
    AccessibleElements result;
    if (result.error = start(); !result.error.empty()) return result;
    auto out = std::make_shared<AccessibleElements>();
    Worker* w = worker;
    if (!run_on_worker([w, out, pid, title, showing_only] { *out = walk_windows(w, pid, title, showing_only); },
                       result.error))
        return result;
    return std::move(*out);
}

}  // namespace

std::string reach_accessibility(ProcessId pid) {
    if (std::string error = start(); !error.empty()) return error;
    auto out = std::make_shared<std::string>();
    Worker* w = worker;
    std::string error;
    if (!run_on_worker(
            [w, out, pid] {
                const std::vector<TopWindow> windows = process_windows(pid, "", *out);
                if (windows.empty()) return;
                if (IAccessible* object = window_root(w->api, windows.front(), pid, *out)) object->Release();
            },
            error))
        return error;
    return *out;
}

// A name does not narrow the walk: each control's name comes with the rest of what it answers.
AccessibleElements accessible_elements(ProcessId pid, const std::string& window_title,
                                       const std::optional<std::string>& role, const std::optional<std::string>&) {
    AccessibleElements result = on_worker(pid, window_title, true);
    if (role) std::erase_if(result.elements, [&](const AccessibleElement& e) { return e.role != *role; });
    return result;
}

AccessibleElements accessible_tree(ProcessId pid, const std::string& window_title) {
    return on_worker(pid, window_title, false);
}

std::optional<std::string> accessible_text(int handle, std::string& error) {
    if (error = start(); !error.empty()) return std::nullopt;
    struct Answer {
        std::optional<std::string> text;
        std::string error;
    };
    auto out = std::make_shared<Answer>();
    Worker* w = worker;
    if (!run_on_worker(
            [w, out, handle] {
                if (handle < 0 || static_cast<std::size_t>(handle) >= w->kept.size()) {
                    out->error = "элемент " + std::to_string(handle) + " не был найден в дереве доступности";
                    return;
                }
                const Kept& k = w->kept[static_cast<std::size_t>(handle)];
                BSTR text = nullptr;
                const HRESULT hr = k.object->get_accValue(child_id(k.child), &text);
                if (hr == S_OK) out->text = take_string(w->api, text);
                else out->error = "текст элемента не прочитан: " + hresult_error("IAccessible::get_accValue", hr);
            },
            error))
        return std::nullopt;
    if (!out->text) error = out->error;
    return out->text;
}

namespace {

// Runs `body` with the kept element `handle` on the worker; false with the reason.
bool with_kept(int handle, std::function<std::string(Worker*, const Kept&)> body, std::string& error) {
    if (error = start(); !error.empty()) return false;
    auto out = std::make_shared<std::string>();
    Worker* w = worker;
    if (!run_on_worker(
            [w, out, handle, body] {
                if (handle < 0 || static_cast<std::size_t>(handle) >= w->kept.size()) {
                    *out = "элемент " + std::to_string(handle) + " не был найден в дереве доступности";
                    return;
                }
                *out = body(w, w->kept[static_cast<std::size_t>(handle)]);
            },
            error))
        return false;
    error = *out;
    return error.empty();
}

}  // namespace

bool accessible_act(int handle, std::string& error) {
    return with_kept(
        handle,
        [](Worker*, const Kept& k) -> std::string {
            const HRESULT hr = k.object->accDoDefaultAction(child_id(k.child));
            return hr == S_OK ? std::string() : hresult_error("IAccessible::accDoDefaultAction", hr);
        },
        error);
}

bool accessible_set_text(int handle, const std::string& text, std::string& error) {
    const std::wstring wide = wide_from_utf8(text);
    return with_kept(
        handle,
        [wide](Worker* w, const Kept& k) -> std::string {
            BSTR value = w->api.alloc_string(wide.data(), static_cast<UINT>(wide.size()));
            if (value == nullptr) return "SysAllocStringLen: не хватает памяти";
            const HRESULT hr = k.object->put_accValue(child_id(k.child), value);
            w->api.free_string(value);
            return hr == S_OK ? std::string() : hresult_error("IAccessible::put_accValue", hr);
        },
        error);
}

}  // namespace sa::platform

namespace sa::platform {

ElementAtPoint accessible_at_point(int, int, int) { return {ElementAtPoint::Hit::unknown, {}, "not built yet"}; }
std::optional<bool> accessible_focused(int, std::string& error) {
    error = "not built yet";
    return std::nullopt;
}
std::optional<std::string> normalize_nfc(const std::string& text, std::string&) { return text; }

}  // namespace sa::platform
