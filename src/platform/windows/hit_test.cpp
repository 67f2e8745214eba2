#include "platform/hit_test.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace sa::platform {

namespace {

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto* out = reinterpret_cast<Monitors*>(data);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) {
        out->error = system_error("GetMonitorInfoW");
        return FALSE;
    }
    const RECT& r = info.rcMonitor;
    out->monitors.push_back({r.left, r.top, r.right - r.left, r.bottom - r.top});
    return TRUE;
}

std::string title_of(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int n = GetWindowTextW(window, text.data(), length + 1);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return utf8_from_wide(text);
}

ProcessId process_of(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// The desktop itself, or the shell's window that draws its wallpaper and icons.
bool is_background(HWND root) {
    if (root == nullptr || root == GetDesktopWindow() || root == GetShellWindow()) return true;
    wchar_t name[64] = L"";
    const int n = GetClassNameW(root, name, 64);
    const std::wstring_view cls(name, n > 0 ? static_cast<std::size_t>(n) : 0);
    return cls == L"Progman" || cls == L"WorkerW";
}

// The top-level window `root` as the checks see it; false, with the call in `error`, when its
// rectangle cannot be read (it was closed meanwhile).
bool describe(HWND root, DesktopWindow& out, std::string& error) {
    out = {};
    if (is_background(root)) return true;
    RECT r{};
    if (!GetWindowRect(root, &r)) {
        error = system_error("GetWindowRect");
        return false;
    }
    out.any = true;
    out.pid = process_of(root);
    // A dialog belongs to the window that owns it: GA_ROOTOWNER follows the chain of owners to its end.
    HWND owner = GetAncestor(root, GA_ROOTOWNER);
    if (owner == root) owner = GetWindow(root, GW_OWNER);
    if (owner != nullptr && owner != root) out.owner_pid = process_of(owner);
    out.title = title_of(root);
    out.rect = {r.left, r.top, r.right - r.left, r.bottom - r.top};
    return true;
}

}  // namespace

Monitors monitors() {
    Monitors out;
    SetLastError(0);
    if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&out))) {
        if (out.error.empty()) out.error = system_error("EnumDisplayMonitors");
        out.monitors.clear();
        return out;
    }
    if (out.monitors.empty()) {
        out.error = "EnumDisplayMonitors: the system lists no monitor";
        return out;
    }
    out.ok = true;
    return out;
}

WindowAtPoint window_at(int x, int y) {
    WindowAtPoint out;
    // The window that would take a click there: hidden and transparent windows are passed over.
    const HWND hit = WindowFromPoint(POINT{x, y});
    const HWND root = hit != nullptr ? GetAncestor(hit, GA_ROOT) : nullptr;
    out.ok = describe(root != nullptr ? root : hit, out.window, out.error);
    return out;
}

KeyboardFocus keyboard_focus() {
    KeyboardFocus out;
    const HWND front = GetForegroundWindow();
    if (!describe(front, out.window, out.error)) return out;
    if (!out.window.any) {
        out.ok = true;
        return out;
    }
    // The focus is the foreground thread's own: another thread's window may hold it meanwhile.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    const DWORD thread = GetWindowThreadProcessId(front, nullptr);
    if (thread == 0 || !GetGUIThreadInfo(thread, &info)) {
        out.error = system_error("GetGUIThreadInfo");
        return out;
    }
    out.ok = true;
    if (info.hwndFocus == nullptr) {
        out.agrees = false;
        out.why = "у окна «" + out.window.title + "» на переднем плане ни один элемент не в фокусе ввода";
    } else if (const HWND top = GetAncestor(info.hwndFocus, GA_ROOT); top != front) {
        out.agrees = false;
        out.why = "фокус ввода у окна «" + title_of(top) + "», а на переднем плане окно «" + out.window.title + "»";
    }
    return out;
}

}  // namespace sa::platform
