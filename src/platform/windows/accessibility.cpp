// The accessibility tree on Windows through Active Accessibility (oleacc). UI Automation would
// give more (its AutomationId, the newer toolkits' own providers), but Wine has no UI Automation
// client to test it against; MSAA is what every toolkit still answers, and on a UIA-only control
// the system's bridge answers MSAA calls too.
//
// oleacc, ole32 and oleaut32 are loaded on first use (accessibility/library.cpp), so the program
// that waits for the messenger at log-in maps none of them; every call on the tree runs on one
// worker thread of our own (accessibility/worker.cpp), which a hung messenger may stall alone.
#include "platform/accessibility.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/windows/accessibility/msaa.hpp"
#include "platform/windows/wide.hpp"

namespace sa::platform {

using msaa::child_id;
using msaa::Kept;
using msaa::Ran;
using msaa::run_on_worker;
using msaa::start;
using msaa::take_string;
using msaa::TopWindow;
using msaa::Worker;

namespace {

using Clock = std::chrono::steady_clock;

// What a walk leaves of its caller's limit for handing its answer back.
constexpr double hand_back = 0.1;
constexpr int parent_cap = 64;

// The answer of every call after one that found the application stopped.
std::string not_again(const std::string& why) { return why + "; до конца запуска программа больше не опрашивается"; }

Clock::time_point after(Clock::time_point from, double seconds) {
    return from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A walk of process `pid`'s windows on the worker, within `limit` seconds in all.
AccessibleElements on_worker(ProcessId pid, const std::string& title, bool showing_only, double limit) {
    const Clock::time_point begin = Clock::now();
    AccessibleElements result;
    if (result.error = start(); !result.error.empty()) return result;
    Worker* w = msaa::worker();
    std::lock_guard serial(w->call);
    if (const auto it = w->unresponsive.find(pid); it != w->unresponsive.end()) {
        result.unresponsive = true;
        result.error = not_again(it->second);
        return result;
    }
    // The walk stops in time to hand back what it has; the caller then waits out what is left.
    const Clock::time_point deadline = after(begin, limit - hand_back);
    const double spent = std::chrono::duration<double>(Clock::now() - begin).count();
    auto out = std::make_shared<AccessibleElements>();
    const Ran ran = run_on_worker([w, out, pid, title, showing_only,
                                   deadline] { *out = msaa::walk_windows(w, pid, title, showing_only, deadline); },
                                  limit, result.error, std::min(spent, limit - hand_back));
    // Busy, the worker is still in another program, which the map above names when it is this one.
    if (ran == Ran::timed_out) {
        result.unresponsive = true;
        w->unresponsive.emplace(pid, result.error);
    }
    if (ran != Ran::done) return result;
    if (out->unresponsive) w->unresponsive.emplace(pid, out->error);
    for (const AccessibleElement& e : out->elements) {
        const auto at = static_cast<std::size_t>(e.handle);
        if (w->kept_pids.size() <= at) w->kept_pids.resize(at + 1, 0);
        w->kept_pids[at] = pid;
    }
    return std::move(*out);
}

// Runs `body` with the kept element `handle` on the worker, within LOOKUP_LIMIT; false with the
// reason, at once when the element's application stopped answering before.
bool with_kept(int handle, std::function<std::string(Worker*, const Kept&)> body, std::string& error) {
    if (error = start(); !error.empty()) return false;
    Worker* w = msaa::worker();
    std::lock_guard serial(w->call);
    const ProcessId pid =
        handle >= 0 && static_cast<std::size_t>(handle) < w->kept_pids.size() ? w->kept_pids[handle] : 0;
    if (const auto it = w->unresponsive.find(pid); pid != 0 && it != w->unresponsive.end()) {
        error = not_again(it->second);
        return false;
    }
    auto out = std::make_shared<std::string>();
    if (const Ran ran = run_on_worker(
            [w, out, handle, body] {
                if (handle < 0 || static_cast<std::size_t>(handle) >= w->kept.size()) {
                    *out = "элемент " + std::to_string(handle) + " не был найден в дереве доступности";
                    return;
                }
                *out = body(w, w->kept[static_cast<std::size_t>(handle)]);
            },
            LOOKUP_LIMIT, error);
        ran != Ran::done) {
        if (ran == Ran::timed_out && pid != 0) w->unresponsive.emplace(pid, error);
        return false;
    }
    error = *out;
    return error.empty();
}

// ---- What is at a point (on the worker thread).

// COM's identity: every interface of one object gives the same IUnknown.
bool same_object(IUnknown* a, IUnknown* b) {
    IUnknown* ua = nullptr;
    IUnknown* ub = nullptr;
    const bool same = SUCCEEDED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua))) &&
                      SUCCEEDED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub))) && ua == ub;
    if (ua != nullptr) ua->Release();
    if (ub != nullptr) ub->Release();
    return same;
}

// The window, or one inside it.
bool within(HWND found, HWND control) { return found == control || IsChild(control, found) != 0; }

std::string window_words(HWND window) {
    return "«" + msaa::text_of(window) + "» (окно класса " + utf8_from_wide(msaa::class_of(window)) + ")";
}

// Its name and role as it gives them; empty when it gives neither.
std::string object_words(const msaa::Api& api, IAccessible* object, LONG child) {
    const VARIANT self = child_id(child);
    std::string name, role;
    BSTR text = nullptr;
    if (object->get_accName(self, &text) == S_OK) name = take_string(api, text);
    VARIANT v = msaa::empty_variant();
    if (object->get_accRole(self, &v) == S_OK && v.vt == VT_I4) {
        wchar_t word[128] = L"";
        const UINT n = api.role_text(static_cast<DWORD>(v.lVal), word, 128);
        role = utf8_from_wide(std::wstring_view(word, n));
    }
    api.variant_clear(&v);
    if (name.empty() && role.empty()) return {};
    return "«" + name + "» (" + role + ")";
}

// The object found at the point against the element: for an element with a window of its own,
// the window the object lies in; else the object or one of its ancestors is the element itself.
ElementAtPoint object_hit(const msaa::Api& api, const Kept& k, IAccessible* found, LONG child) {
    using Hit = ElementAtPoint::Hit;
    HWND window = nullptr;
    if (FAILED(api.window_from_object(found, &window))) window = nullptr;
    const auto other = [&] {
        std::string words = object_words(api, found, child);
        if (words.empty() && window != nullptr) words = window_words(window);
        return ElementAtPoint{Hit::other, words.empty() ? "элемент без имени и роли" : words, {}};
    };
    if (k.is_window) {
        if (window == nullptr)
            return {Hit::unknown, {}, "WindowFromAccessibleObject: окно элемента в точке не названо"};
        return within(window, k.window) ? ElementAtPoint{Hit::control, {}, {}} : other();
    }
    if (window != nullptr && !within(window, k.window)) return other();
    if (same_object(found, k.object) && (child == k.child || k.child == CHILDID_SELF)) return {Hit::control, {}, {}};
    if (k.child != CHILDID_SELF) return other();  // a simple element has no children to be found instead
    // Something inside the element: it is one of the found object's ancestors.
    IAccessible* at = found;
    at->AddRef();
    for (int steps = 0; at != nullptr && steps < parent_cap; ++steps) {
        if (same_object(at, k.object)) {
            at->Release();
            return {Hit::control, {}, {}};
        }
        IDispatch* up = nullptr;
        const HRESULT hr = at->get_accParent(&up);
        at->Release();
        at = nullptr;
        if (FAILED(hr)) return {Hit::unknown, {}, hresult_error("IAccessible::get_accParent", hr)};
        if (up != nullptr) {
            up->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&at));
            up->Release();
        }
    }
    if (at != nullptr) at->Release();
    return other();
}

ElementAtPoint at_point(const msaa::Api& api, const Kept& k, POINT p) {
    using Hit = ElementAtPoint::Hit;
    IAccessible* found = nullptr;
    VARIANT child = msaa::empty_variant();
    const HRESULT hr = api.object_from_point(p, &found, &child);
    std::string why = hresult_error("AccessibleObjectFromPoint", hr);
    if (SUCCEEDED(hr) && found != nullptr) {
        const LONG id = child.vt == VT_I4 ? child.lVal : CHILDID_SELF;
        ElementAtPoint out = object_hit(api, k, found, id);
        found->Release();
        api.variant_clear(&child);
        if (out.hit != Hit::unknown) return out;
        why = out.error;
    }
    // Wine gives no object for a plain control's window; the window that takes a click there
    // still tells one control from another.
    const HWND there = WindowFromPoint(p);
    if (there == nullptr) return {Hit::unknown, {}, why + "; WindowFromPoint: в точке нет окна"};
    if (!within(there, k.window)) return {Hit::other, window_words(there), {}};
    if (k.is_window) return {Hit::control, {}, {}};
    return {Hit::unknown, {}, why};
}

}  // namespace

std::string reach_accessibility(ProcessId pid) {
    const Clock::time_point begin = Clock::now();
    if (std::string error = start(); !error.empty()) return error;
    Worker* w = msaa::worker();
    std::lock_guard serial(w->call);
    if (const auto it = w->unresponsive.find(pid); it != w->unresponsive.end()) return not_again(it->second);
    struct Answer {
        std::string error;
        bool hung = false;
    };
    auto out = std::make_shared<Answer>();
    const Clock::time_point deadline = after(begin, TREE_LIMIT - hand_back);
    std::string error;
    if (const Ran ran = run_on_worker(
            [w, out, pid, deadline] {
                const std::vector<TopWindow> windows = msaa::process_windows(pid, "", out->error);
                if (windows.empty()) return;
                if (IAccessible* object =
                        msaa::window_root(w->api, windows.front(), pid, deadline, out->hung, out->error))
                    object->Release();
            },
            TREE_LIMIT, error);
        ran != Ran::done) {
        if (ran == Ran::timed_out) w->unresponsive.emplace(pid, error);
        return error;
    }
    if (out->hung) w->unresponsive.emplace(pid, out->error);
    return out->error;
}

// A name does not narrow the walk: each control's name comes with the rest of what it answers.
AccessibleElements accessible_elements(ProcessId pid, const std::string& window_title,
                                       const std::optional<std::string>& role, const std::optional<std::string>&) {
    AccessibleElements result = on_worker(pid, window_title, true, LOOKUP_LIMIT);
    if (role) std::erase_if(result.elements, [&](const AccessibleElement& e) { return e.role != *role; });
    return result;
}

AccessibleElements accessible_tree(ProcessId pid, const std::string& window_title) {
    return on_worker(pid, window_title, false, TREE_LIMIT);
}

std::optional<std::string> accessible_text(int handle, std::string& error) {
    auto text = std::make_shared<std::optional<std::string>>();
    if (!with_kept(
            handle,
            [text](Worker* w, const Kept& k) -> std::string {
                BSTR value = nullptr;
                const HRESULT hr = k.object->get_accValue(child_id(k.child), &value);
                if (hr != S_OK) return "текст элемента не прочитан: " + hresult_error("IAccessible::get_accValue", hr);
                *text = take_string(w->api, value);
                return {};
            },
            error))
        return std::nullopt;
    return *text;
}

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

ElementAtPoint accessible_at_point(int handle, int x, int y) {
    auto out = std::make_shared<ElementAtPoint>();
    std::string error;
    if (!with_kept(
            handle,
            [out, x, y](Worker* w, const Kept& k) -> std::string {
                *out = at_point(w->api, k, POINT{x, y});
                return {};
            },
            error))
        return {ElementAtPoint::Hit::unknown, {}, error};
    return *out;
}

std::optional<bool> accessible_focused(int handle, std::string& error) {
    auto out = std::make_shared<std::optional<bool>>();
    if (!with_kept(
            handle,
            [out](Worker* w, const Kept& k) -> std::string {
                VARIANT state = msaa::empty_variant();
                const HRESULT hr = k.object->get_accState(child_id(k.child), &state);
                const bool known = hr == S_OK && state.vt == VT_I4;
                const bool focused = known && (state.lVal & STATE_SYSTEM_FOCUSED) != 0;
                w->api.variant_clear(&state);
                // Wine's client objects judge the focus by the calling thread's own: the
                // window's own thread is asked too.
                if (focused || k.is_window) {
                    *out = focused || msaa::thread_focus_is(k.window);
                    return {};
                }
                if (known) {
                    *out = false;
                    return {};
                }
                return hresult_error("IAccessible::get_accState", hr == S_OK ? E_UNEXPECTED : hr);
            },
            error))
        return std::nullopt;
    return *out;
}

}  // namespace sa::platform
