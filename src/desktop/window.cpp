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
bool owned(const std::string& t, platform::ProcessId p) { return _focus_window_linux_owned(t, p); }
std::optional<WindowRect> rect_owned(const std::string& t, platform::ProcessId p) {
    return _get_window_rect_linux_owned(t, p);
}
bool by_title(const std::string& t) { return focus_window_linux(t); }
bool by_pid(platform::ProcessId p) { return _focus_window_linux_by_pid(p); }
std::optional<WindowRect> rect_by_title(const std::string& t) { return get_window_rect_linux(t); }
std::optional<WindowRect> rect_by_pid(platform::ProcessId p) { return _get_window_rect_linux_by_pid(p); }
#endif

}  // namespace

bool focus_window(const std::string& title, std::optional<platform::ProcessId> pid) {
    if (pid && owned(title, *pid)) return true;
    if (by_title(title)) return true;
    if (pid && by_pid(*pid)) {
        log_info("Окно активировано по PID процесса (заголовок не совпал).");
        return true;
    }
    return false;
}

std::optional<WindowRect> get_window_rect(const std::string& title, std::optional<platform::ProcessId> pid) {
    if (pid)
        if (auto rect = rect_owned(title, *pid)) return rect;
    auto rect = rect_by_title(title);
    if (!rect && pid) rect = rect_by_pid(*pid);
    return rect;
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
