// Walking a process's windows: which of its windows, whether each answers, and their elements
// in tree order.
#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "platform/text_case.hpp"
#include "platform/windows/accessibility/msaa.hpp"
#include "platform/windows/wide.hpp"

namespace sa::platform::msaa {

namespace {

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

// Zero when the window's thread takes its messages within `limit_ms`, else the system's code for
// why not: every call on its tree sends it some, and a hung program would keep them waiting. A
// window that stopped answering just now is caught too, where IsHungAppWindow waits for five
// seconds of silence.
DWORD unanswered(HWND window, UINT limit_ms) {
    DWORD_PTR result = 0;
    SetLastError(0);
    if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, limit_ms, &result) != 0) return 0;
    const DWORD code = GetLastError();
    return code != 0 ? code : ERROR_TIMEOUT;
}

using Clock = std::chrono::steady_clock;

struct Walk {
    const Api& api;
    std::vector<Kept>& kept;
    bool showing_only;
    Clock::time_point deadline;
    std::vector<AccessibleElement> elements;
    std::set<HWND> windows_seen;
    int nodes = 0;
    // The top-level window being walked, which every element of it names.
    WindowRect window;
    std::string window_name;
    // What was left out.
    bool out_of_time = false, too_many = false, too_deep = false;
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
    const bool late = Clock::now() >= walk.deadline;
    walk.out_of_time = walk.out_of_time || late;
    walk.too_many = walk.too_many || walk.nodes >= node_cap;
    walk.too_deep = walk.too_deep || node.depth > depth_cap;
    if (late || walk.nodes >= node_cap || node.depth > depth_cap) {
        node.object->Release();
        return;
    }
    ++walk.nodes;
    AccessibleElement e = read_element(walk.api, node);
    e.window = walk.window;
    e.window_name = walk.window_name;
    const bool showing = e.showing;
    if (!walk.showing_only || showing) {
        e.handle = static_cast<int>(walk.kept.size());
        // The node's reference goes to the table.
        walk.kept.push_back({node.object, node.child, node.window, node.is_window});
        node.object->AddRef();  // and the node keeps one for its children
        walk.elements.push_back(std::move(e));
    }
    if (!walk.showing_only || showing) visit_children(walk, node, showing);
    node.object->Release();
}

}  // namespace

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
    const UINT n = RealGetWindowClassW(window, name, 256);
    return std::wstring(name, n);
}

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

IAccessible* window_root(const Api& api, const TopWindow& top, ProcessId pid, Clock::time_point deadline, bool& hung,
                         std::string& error) {
    const std::string window = "окно «" + top.title + "» процесса " + std::to_string(pid);
    const auto full = std::chrono::milliseconds(static_cast<int>(APP_ANSWER_LIMIT * 1000));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return nullptr;
    const auto limit = std::min(full, left);
    if (const DWORD code = unanswered(top.handle, static_cast<UINT>(limit.count())); code != 0) {
        // Given less than the whole limit, it may yet answer: the time ran out, not the program.
        hung = limit == full;
        if (error.empty() && hung)
            error = window + " не отвечает: " + system_error("SendMessageTimeoutW(WM_NULL)", code);
        return nullptr;
    }
    HRESULT hr = S_OK;
    IAccessible* object = client_of(api, top.handle, &hr);
    if (object == nullptr && error.empty()) error = window + ": " + hresult_error("AccessibleObjectFromWindow", hr);
    return object;
}

AccessibleElements walk_windows(Worker* w, ProcessId pid, const std::string& title, bool showing_only,
                                Clock::time_point deadline) {
    AccessibleElements result;
    std::string error;
    const std::vector<TopWindow> windows = process_windows(pid, title, error);
    if (windows.empty()) {
        result.error = error;
        return result;
    }
    Walk walk{w->api, w->kept, showing_only, deadline, {}, {}, 0, {}, {}};
    bool chromium = false;
    for (const TopWindow& top : windows) {
        if (Clock::now() >= deadline) {
            walk.out_of_time = true;
            break;
        }
        bool hung = false;
        IAccessible* object = window_root(w->api, top, pid, deadline, hung, error);
        if (hung) {
            // The program's windows share its threads: the others would keep the next calls waiting too.
            result.error = error;
            result.unresponsive = true;
            return result;
        }
        if (object == nullptr) {
            walk.out_of_time = walk.out_of_time || Clock::now() >= deadline;
            continue;
        }
        chromium = chromium || class_of(top.handle).rfind(L"Chrome_WidgetWin", 0) == 0;
        RECT r{};
        walk.window = GetWindowRect(top.handle, &r) ? WindowRect{r.left, r.top, r.right - r.left, r.bottom - r.top}
                                                    : WindowRect{};
        walk.window_name = top.title;
        walk.windows_seen.insert(top.handle);
        visit(walk, {object, CHILDID_SELF, top.handle, true, 0, true});
    }
    // In the setup tool's language, as the Linux listing says them.
    if (walk.out_of_time)
        result.cut.push_back("the lookup's time ran out after " + std::to_string(walk.nodes) +
                             " elements; the rest were not asked");
    if (walk.too_many)
        result.cut.push_back("stopped at " + std::to_string(node_cap) + " elements; the rest were not asked");
    if (walk.too_deep)
        result.cut.push_back("branches deeper than " + std::to_string(depth_cap) + " levels were not asked");
    if (walk.nodes == 0) {
        if (error.empty() && walk.out_of_time) error = "дерево доступности не прочитано: время обращения истекло";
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

}  // namespace sa::platform::msaa
