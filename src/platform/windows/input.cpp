#include "platform/input.hpp"

#include <cmath>
#include <vector>

#include <windows.h>

#include "common/sleep.hpp"
#include "platform/hit_test.hpp"
#include "platform/windows/wide.hpp"

namespace sa::platform {

namespace {

InputResult failure(std::string error) { return {.ok = false, .aborted = false, .error = std::move(error)}; }

struct VirtualScreen {
    int left, top, width, height;
};

// All monitors together; clicks and the fail-safe work over the whole of it.
VirtualScreen virtual_screen() {
    return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

// SendInput reports how many events it inserted; blocked input (another desktop, a program of
// higher integrity in front) comes back as fewer, often with no error code of its own.
bool send(std::vector<INPUT> events, std::string& error) {
    const UINT sent = SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
    if (sent == events.size()) return true;
    const DWORD code = GetLastError();
    error = code != 0 ? system_error("SendInput", code)
                      : "SendInput: " + std::to_string(sent) + " of " + std::to_string(events.size()) +
                            " events inserted (input blocked)";
    return false;
}

// The fail-safe: the pointer in a corner of any monitor, where the system stops a pushed pointer
// (between monitors too), or of the virtual screen, when the monitors cannot be listed.
InputResult fail_safe() {
    if (!input_settings().fail_safe) return {};
    POINT p{};
    if (!GetCursorPos(&p)) return failure(system_error("GetCursorPos"));
    const VirtualScreen s = virtual_screen();
    const Monitors listed = monitors();
    if ((listed.ok && in_fail_safe_corner_of(p.x, p.y, listed.monitors)) ||
        in_fail_safe_corner(p.x, p.y, s.left, s.top, s.width, s.height))
        return fail_safe_abort(p.x, p.y);
    return {};
}

// Checks the fail-safe, runs `body`, then pauses.
template <class Act>
InputResult act(Act&& body) {
    if (InputResult stop = fail_safe(); !stop.ok) return stop;
    std::string error;
    if (!body(error)) return failure(std::move(error));
    sleep_seconds_exactly(input_settings().pause_seconds);
    return {};
}

WORD virtual_key(Key key) {
    switch (key) {
        case Key::control: return VK_CONTROL;
        case Key::a: return 'A';
        case Key::v: return 'V';
        case Key::del: return VK_DELETE;
        case Key::escape: return VK_ESCAPE;
    }
    return 0;
}

INPUT key_event(Key key, bool down) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = virtual_key(key);
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(in.ki.wVk, MAPVK_VK_TO_VSC));
    // Delete is the extended key of the editing block, not the keypad's.
    in.ki.dwFlags = (key == Key::del ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
    return in;
}

InputResult keys(const std::vector<Key>& keys) {
    return act([&](std::string& error) {
        std::vector<INPUT> events;
        for (const Key k : keys) events.push_back(key_event(k, true));
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) events.push_back(key_event(*it, false));
        if (send(events, error)) return true;
        // No key may stay held when only part of the events went in.
        std::vector<INPUT> releases;
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) releases.push_back(key_event(*it, false));
        std::string ignored;
        send(releases, ignored);
        return false;
    });
}

INPUT mouse_event(DWORD flags, LONG dx = 0, LONG dy = 0) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = dx;
    in.mi.dy = dy;
    in.mi.dwFlags = flags;
    return in;
}

// Absolute input is in 0..65535 over the virtual screen, and the system takes a pixel as
// floor(n * size / 65536); the smallest n that lands on pixel p is ceil(p * 65536 / size).
LONG normalised(int offset, int size) {
    return static_cast<LONG>((static_cast<long long>(offset) * 65536 + size - 1) / size);
}

}  // namespace

InputResult click(double x, double y) {
    const VirtualScreen s = virtual_screen();
    if (!(std::isfinite(x) && std::isfinite(y)))
        return failure("click: point (" + std::to_string(x) + ", " + std::to_string(y) + ") is not a number");
    const long long px = std::llround(x);
    const long long py = std::llround(y);
    // The virtual screen is the monitors' bounding box: a point in a gap between them (a monitor
    // placed lower than its neighbour) is on it but on no monitor, and the system would move the
    // click to the nearest monitor's edge instead.
    const bool on_virtual_screen =
        s.width > 0 && s.height > 0 && px >= s.left && py >= s.top && px < s.left + s.width && py < s.top + s.height;
    if (!on_virtual_screen ||
        MonitorFromPoint(POINT{static_cast<LONG>(px), static_cast<LONG>(py)}, MONITOR_DEFAULTTONULL) == nullptr)
        return failure("click: point (" + std::to_string(px) + ", " + std::to_string(py) + ") is on no monitor");
    const LONG dx = normalised(static_cast<int>(px - s.left), s.width);
    const LONG dy = normalised(static_cast<int>(py - s.top), s.height);
    return act([&](std::string& error) {
        if (send({mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK, dx, dy),
                  mouse_event(MOUSEEVENTF_LEFTDOWN), mouse_event(MOUSEEVENTF_LEFTUP)},
                 error))
            return true;
        std::string ignored;
        send({mouse_event(MOUSEEVENTF_LEFTUP)}, ignored);
        return false;
    });
}

InputResult check_fail_safe() { return fail_safe(); }

InputResult key_chord(Key modifier, Key key) { return keys({modifier, key}); }

InputResult key_press(Key key) { return keys({key}); }

}  // namespace sa::platform
