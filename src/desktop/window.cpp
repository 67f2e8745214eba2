/*
 * Sends each window request to the back end chosen at compile time, as an activation or a
 * rectangle lookup by title and optional process id. On Windows the fallback chain (owned, title,
 * process id) is written out here over single-rule calls; elsewhere the wmctrl back end runs the
 * chain itself and its result is only translated. A caller activates first and passes the returned
 * FrontWindow to front_window_rect later. No state is kept between calls.
 */
#include "desktop/window.hpp"

#include "common/log.hpp"

#ifdef _WIN32
#include "desktop/windows/windows.hpp"
#else
#include "desktop/wmctrl/wmctrl.hpp"
#endif

namespace sa {

namespace {

#ifdef _WIN32
bool owned(const std::string& t, platform::ProcessId p) { return _focus_window_windows_owned(t, p); }
std::optional<WindowRect> rect_owned(const std::string& t, platform::ProcessId p) {
    return _get_window_rect_windows_owned(t, p);
}
bool by_title(const std::string& t) { return focus_window_windows(t); }
bool by_pid(platform::ProcessId p) { return _focus_window_windows_by_pid(p); }
std::optional<WindowRect> rect_by_title(const std::string& t) { return get_window_rect_windows(t); }
std::optional<WindowRect> rect_by_pid(platform::ProcessId p) { return _get_window_rect_windows_by_pid(p); }
#else
std::optional<WindowRect> rect_owned(const std::string& t, platform::ProcessId p) {
    return _get_window_rect_linux_owned(t, p);
}
std::optional<WindowRect> rect_by_title(const std::string& t) { return get_window_rect_linux(t); }
std::optional<WindowRect> rect_by_pid(platform::ProcessId p) { return _get_window_rect_linux_by_pid(p); }
#endif

}  // namespace

std::optional<FrontWindow> bring_window_to_front(const std::string& title, std::optional<platform::ProcessId> pid) {
    const char* const by_pid_line = "Окно активировано по PID процесса (заголовок не совпал).";
#ifdef _WIN32
    // False covers both no window of the process's own and a refused activation, so either one
    // moves on to the title.
    if (pid && owned(title, *pid)) return FrontWindow{};
    if (by_title(title)) return FrontWindow{};
    // This rule succeeds once the process has a visible window, even if the system refuses to put
    // it in front.
    if (pid && by_pid(*pid)) {
        log_info(by_pid_line);
        return FrontWindow{};
    }
    return std::nullopt;
#else
    const auto found = _activate_window_linux(title, pid);
    if (!found) return std::nullopt;
    // The pid rule is reached only when no listed window has the title; a failed activation under
    // an earlier rule ends the search instead.
    if (found->rule == WindowRule::pid) log_info(by_pid_line);
    return FrontWindow{found->id};
#endif
}

bool focus_window(const std::string& title, std::optional<platform::ProcessId> pid) {
    return bring_window_to_front(title, pid).has_value();
}

std::optional<WindowRect> front_window_rect(const FrontWindow& window, const std::string& title,
                                            std::optional<platform::ProcessId> pid) {
#ifndef _WIN32
    // Asking by id still finds the window if its title has changed since it was activated.
    if (!window.id.empty())
        if (auto rect = _found_window_rect_linux(window.id)) return rect;
#else
    (void)window;
#endif
    return get_window_rect(title, pid);
}

std::optional<WindowRect> get_window_rect(const std::string& title, std::optional<platform::ProcessId> pid) {
#ifdef _WIN32
    // Each step walks the windows afresh, and a rectangle that cannot be read counts as not found.
    if (pid)
        if (auto rect = rect_owned(title, *pid)) return rect;
    auto rect = rect_by_title(title);
    if (!rect && pid) rect = rect_by_pid(*pid);
    return rect;
#else
    return _window_rect_linux(title, pid);
#endif
}

std::optional<platform::ProcessId> window_owner(const std::string& title,
                                                const std::vector<platform::ProcessId>& among) {
#ifdef _WIN32
    return _window_owner_windows(title, among);
#else
    return _window_owner_linux(title, among);
#endif
}

std::optional<WindowRect> get_window_rect_owned(const std::string& title, platform::ProcessId pid) {
    return rect_owned(title, pid);
}

std::optional<WindowRect> get_window_rect_by_title(const std::string& title) { return rect_by_title(title); }

std::optional<WindowRect> get_window_rect_by_pid(platform::ProcessId pid) { return rect_by_pid(pid); }

}  // namespace sa
