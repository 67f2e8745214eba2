#include "desktop/windows/windows.hpp"

#include <vector>

#include <windows.h>

#include "common/log.hpp"
#include "common/sleep.hpp"
#include "common/waits.hpp"
#include "platform/text_case.hpp"
#include "platform/windows/wide.hpp"

namespace sa {

namespace {

constexpr double activation_wait_seconds = ACTIVATION_WAIT;

// ---- The window facility: visible top-level windows with their titles, in the system's
// z-order (front first), an activate operation and the outer rectangle.

struct TopWindow {
    HWND handle;
    std::string title;  // UTF-8; empty when the window has none
};

std::string window_title(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int n = GetWindowTextW(window, text.data(), length + 1);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return platform::utf8_from_wide(text);
}

BOOL CALLBACK collect_window(HWND window, LPARAM list) {
    // Hidden windows (a process's helpers, a messenger closed to the tray) cannot be brought
    // to the front, so the facility does not offer them.
    if (IsWindowVisible(window))
        reinterpret_cast<std::vector<TopWindow>*>(list)->push_back({window, window_title(window)});
    return TRUE;
}

std::optional<std::vector<TopWindow>> all_windows(std::string& error) {
    std::vector<TopWindow> list;
    SetLastError(0);
    if (!EnumWindows(collect_window, reinterpret_cast<LPARAM>(&list)) && GetLastError() != 0) {
        error = platform::system_error("EnumWindows");
        return std::nullopt;
    }
    return list;
}

// The facility's own title rule: the title text as a case-sensitive part of the window's title.
std::vector<TopWindow> windows_with_title(const std::vector<TopWindow>& all, const std::string& title) {
    std::vector<TopWindow> found;
    for (const TopWindow& w : all)
        if (w.title.find(title) != std::string::npos) found.push_back(w);
    return found;
}

// Made the foreground window alone, a minimised window would stay on the taskbar.
void restore(HWND window) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
}

bool activate(HWND window, std::string& error) {
    restore(window);
    // Raised as well: not every desktop raises the window it makes the foreground one (Wine).
    BringWindowToTop(window);
    if (!SetForegroundWindow(window)) {
        error = "SetForegroundWindow: the system did not bring the window to the front";
        return false;
    }
    return true;
}

std::optional<WindowRect> outer_rect(HWND window, std::string& error) {
    RECT r{};
    if (!GetWindowRect(window, &r)) {
        error = platform::system_error("GetWindowRect");
        return std::nullopt;
    }
    return WindowRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// ---- Finding the window.

// Null when no window has the title, or on an error (then `error` is set).
HWND find_by_title(const std::string& title, std::string& error) {
    const auto all = all_windows(error);
    if (!all) return nullptr;
    const auto found = windows_with_title(*all, title);
    if (!found.empty()) return found.front().handle;
    const std::string wanted = platform::to_lower(title);
    for (const TopWindow& w : *all)
        if (platform::to_lower(w.title).find(wanted) != std::string::npos) return w.handle;
    return nullptr;
}

DWORD owner_of(HWND window) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    return owner;
}

// The process's window among those the title finds: with the title as written first, then in
// any case.
HWND find_owned(const std::string& title, platform::ProcessId pid) {
    if (pid <= 0 || pid > static_cast<platform::ProcessId>(MAXDWORD)) return nullptr;
    std::string error;
    const auto all = all_windows(error);
    if (!all) return nullptr;
    const DWORD wanted = static_cast<DWORD>(pid);
    for (const TopWindow& w : windows_with_title(*all, title))
        if (owner_of(w.handle) == wanted) return w.handle;
    const std::string lower = platform::to_lower(title);
    for (const TopWindow& w : *all)
        if (platform::to_lower(w.title).find(lower) != std::string::npos && owner_of(w.handle) == wanted)
            return w.handle;
    return nullptr;
}

struct PidSearch {
    DWORD pid;
    HWND found = nullptr;
};

BOOL CALLBACK enum_callback(HWND window, LPARAM caller) {
    auto* search = reinterpret_cast<PidSearch*>(caller);
    if (!IsWindowVisible(window)) return TRUE;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->pid) return TRUE;
    search->found = window;
    return FALSE;
}

HWND find_by_pid(platform::ProcessId pid, std::string& error) {
    PidSearch search{static_cast<DWORD>(pid)};
    if (pid <= 0 || pid > static_cast<platform::ProcessId>(MAXDWORD)) return nullptr;
    SetLastError(0);
    // EnumWindows also answers false when the callback stopped the walk.
    if (!EnumWindows(enum_callback, reinterpret_cast<LPARAM>(&search)) && search.found == nullptr &&
        GetLastError() != 0) {
        error = platform::system_error("EnumWindows");
        return nullptr;
    }
    return search.found;
}

}  // namespace

bool focus_window_windows(const std::string& title) {
    std::string error;
    HWND window = find_by_title(title, error);
    if (window != nullptr && activate(window, error)) {
        sleep_seconds_exactly(activation_wait_seconds);
        return true;
    }
    if (!error.empty()) log_warning("Не удалось активировать окно (Windows): %s", {error});
    return false;
}

std::optional<WindowRect> get_window_rect_windows(const std::string& title) {
    std::string error;
    HWND window = find_by_title(title, error);
    std::optional<WindowRect> rect;
    if (window != nullptr) rect = outer_rect(window, error);
    if (!error.empty()) log_warning("Ошибка получения позиции окна (Windows): %s", {error});
    return rect;
}

bool _focus_window_windows_by_pid(platform::ProcessId pid) {
    std::string error;
    HWND window = find_by_pid(pid, error);
    if (window == nullptr) {
        if (!error.empty()) log_warning("Активация окна по PID не удалась: %s", {error});
        return false;
    }
    restore(window);
    SetForegroundWindow(window);  // refused or not, the window is the process's own
    sleep_seconds_exactly(activation_wait_seconds);
    return true;
}

std::optional<WindowRect> _get_window_rect_windows_by_pid(platform::ProcessId pid) {
    std::string error;
    HWND window = find_by_pid(pid, error);
    std::optional<WindowRect> rect;
    if (window != nullptr) rect = outer_rect(window, error);
    if (!error.empty()) log_warning("Получение rect по PID не удалось: %s", {error});
    return rect;
}

bool _focus_window_windows_owned(const std::string& title, platform::ProcessId pid) {
    HWND window = find_owned(title, pid);
    std::string error;
    if (window == nullptr || !activate(window, error)) return false;
    sleep_seconds_exactly(activation_wait_seconds);
    return true;
}

std::optional<WindowRect> _get_window_rect_windows_owned(const std::string& title, platform::ProcessId pid) {
    HWND window = find_owned(title, pid);
    std::string error;
    return window != nullptr ? outer_rect(window, error) : std::nullopt;
}

std::optional<platform::ProcessId> _window_owner_windows(const std::string& title,
                                                         const std::vector<platform::ProcessId>& among) {
    std::string error;
    const auto all = all_windows(error);
    if (!all) return std::nullopt;
    for (const TopWindow& w : windows_with_title(*all, title)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w.handle, &pid);
        for (const platform::ProcessId p : among)
            if (p == static_cast<platform::ProcessId>(pid)) return p;
    }
    return std::nullopt;
}

}  // namespace sa
