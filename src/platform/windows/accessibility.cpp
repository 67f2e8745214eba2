// The accessibility tree on Windows through Active Accessibility (oleacc). UI Automation would
// give more (its AutomationId, the newer toolkits' own providers), but Wine has no UI Automation
// client to test it against; MSAA is what every toolkit still answers, and on a UIA-only control
// the system's bridge answers MSAA calls too.
//
// oleacc, ole32 and oleaut32 are loaded on first use (accessibility/library.cpp), so the program
// that waits for the messenger at log-in maps none of them; every call on the tree runs on one
// worker thread of our own (accessibility/worker.cpp), which a hung messenger may stall alone.
#include "platform/accessibility.hpp"

#include <functional>
#include <memory>

#include "platform/windows/accessibility/msaa.hpp"
#include "platform/windows/wide.hpp"

namespace sa::platform {

using msaa::child_id;
using msaa::Kept;
using msaa::run_on_worker;
using msaa::start;
using msaa::take_string;
using msaa::TopWindow;
using msaa::Worker;

namespace {

AccessibleElements on_worker(ProcessId pid, const std::string& title, bool showing_only) {
    AccessibleElements result;
    if (result.error = start(); !result.error.empty()) return result;
    auto out = std::make_shared<AccessibleElements>();
    Worker* w = msaa::worker();
    if (!run_on_worker([w, out, pid, title, showing_only] { *out = msaa::walk_windows(w, pid, title, showing_only); },
                       result.error))
        return result;
    return std::move(*out);
}

}  // namespace

std::string reach_accessibility(ProcessId pid) {
    if (std::string error = start(); !error.empty()) return error;
    auto out = std::make_shared<std::string>();
    Worker* w = msaa::worker();
    std::string error;
    if (!run_on_worker(
            [w, out, pid] {
                const std::vector<TopWindow> windows = msaa::process_windows(pid, "", *out);
                if (windows.empty()) return;
                if (IAccessible* object = msaa::window_root(w->api, windows.front(), pid, *out)) object->Release();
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
    Worker* w = msaa::worker();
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
    Worker* w = msaa::worker();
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
