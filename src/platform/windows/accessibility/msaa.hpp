// The pieces of the Active Accessibility facility (platform/windows/accessibility.cpp), shared by
// its files: the worker thread that makes every call on the tree, the calls taken from the loaded
// libraries, the process's windows, and the elements read from them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>
#include <ole2.h>
#include <oleacc.h>

#include "platform/accessibility.hpp"

namespace sa::platform::msaa {

// ---- The libraries (library.cpp).

// The calls taken from the loaded libraries.
struct Api {
    decltype(&::AccessibleObjectFromWindow) object_from_window = nullptr;
    decltype(&::AccessibleObjectFromPoint) object_from_point = nullptr;
    decltype(&::AccessibleChildren) children = nullptr;
    decltype(&::WindowFromAccessibleObject) window_from_object = nullptr;
    decltype(&::GetRoleTextW) role_text = nullptr;
    decltype(&::CoInitializeEx) co_initialize = nullptr;
    decltype(&::VariantClear) variant_clear = nullptr;
    decltype(&::SysFreeString) free_string = nullptr;
    decltype(&::SysStringLen) string_length = nullptr;
    decltype(&::SysAllocStringLen) alloc_string = nullptr;
};

// Loads oleacc, ole32 and oleaut32 from the system's folder and takes the calls; empty, or why not.
std::string load_api(Api& api);

// The system's own copy only: a library of that name beside the program is not loaded in its
// place. Null, with the call and the system's text in `error` unless it holds one already.
HMODULE load_system_library(const wchar_t* name, std::string& error);

// ---- The worker thread (worker.cpp).

// An element as the lookups found it, kept for the calls on it: an object and a child id in it,
// and the windows it lies in.
struct Kept {
    IAccessible* object;
    LONG child;
    HWND window;     // the window it lies in, or that it is (`is_window`)
    bool is_window;  // the element is `window`'s client object
};

// The worker thread and its one task at a time. Never destroyed: a worker stuck in a hung
// messenger must find its state in place whenever it comes back.
struct Worker {
    std::mutex call;  // one caller at a time; it guards the callers' part below
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::shared_ptr<std::function<void()>> task;
    bool done = false;
    bool stuck = false;
    // The callers' part: the applications that stopped answering, with why, and the process of
    // each kept element, so that no call asks such an application again.
    std::map<ProcessId, std::string> unresponsive;
    std::vector<ProcessId> kept_pids;
    // Touched on the worker thread only.
    Api api;
    std::vector<Kept> kept;
};

// Loads the libraries and starts the worker, once; empty, or why the tree cannot be used.
std::string start();
// The started worker; valid once start() returned empty.
Worker* worker();
// Runs `body` on the worker thread and waits for it for what is left of `limit` seconds after
// `spent` of them: `done`, or with the reason in `error` `timed_out` (it did not end by then) or
// `busy` (an earlier task that timed out has not ended yet, and `body` was not run). The caller
// holds `worker()->call`.
enum class Ran { done, timed_out, busy };
Ran run_on_worker(std::function<void()> body, double limit, std::string& error, double spent = 0);
// "1 сек", "0.8 сек": a limit for the log.
std::string seconds_text(double seconds);

// ---- The process's windows (walk.cpp).

struct TopWindow {
    HWND handle;
    std::string title;
};

std::string text_of(HWND window);
// The class a control is built on: "Button" also for a toolkit's superclass of it.
std::wstring class_of(HWND window);

// The process's visible top-level windows: those whose title holds `title` in any case first,
// then the others, each group in the system's front-to-back order.
std::vector<TopWindow> process_windows(ProcessId pid, const std::string& title, std::string& error);

// A top-level window's client object, the root of its part of the tree; null, with the reason in
// `error` unless it holds one already, when the window does not answer or gives none. A window
// that leaves the check unanswered for APP_ANSWER_LIMIT (or what is left before `deadline`, if
// less) sets `hung` when it was given the whole limit.
IAccessible* window_root(const Api& api, const TopWindow& top, ProcessId pid,
                         std::chrono::steady_clock::time_point deadline, bool& hung, std::string& error);

// The showing (or all) elements of the process's windows, in tree order, as far as the walk gets
// by `deadline`; kept in `w->kept`.
AccessibleElements walk_windows(Worker* w, ProcessId pid, const std::string& title, bool showing_only,
                                std::chrono::steady_clock::time_point deadline);

// Whether the window's thread has the keyboard focus in `window` itself.
bool thread_focus_is(HWND window);

// ---- Reading elements (element.cpp), on the worker thread.

VARIANT child_id(LONG child);
VARIANT empty_variant();
// The text of a BSTR the caller owns, which it frees.
std::string take_string(const Api& api, BSTR text);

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

AccessibleElement read_element(const Api& api, const Node& node);

// The client object of a window, which carries the control's role and name; null on failure.
IAccessible* client_of(const Api& api, HWND window, HRESULT* result = nullptr);

}  // namespace sa::platform::msaa
