#include "platform/display_scale.hpp"

#include <windows.h>

namespace sa::platform {

namespace {

// GetDpiForMonitor is Windows 8.1's, in shcore.dll: looked up, so that older systems take the
// system's DPI. Loaded once and kept.
using DpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
constexpr int effective_dpi = 0;  // MDT_EFFECTIVE_DPI: the scale the desktop draws that monitor at

DpiForMonitor dpi_for_monitor() {
    static const DpiForMonitor call = [] {
        HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return shcore == nullptr ? nullptr
                                 : reinterpret_cast<DpiForMonitor>(
                                       reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    }();
    return call;
}

}  // namespace

std::optional<double> display_dpi(const std::optional<WindowRect>& window) {
    // The monitor's, not the window's own DPI: the system shows every window at the scale of the
    // monitor it is on, stretching one that is not per-monitor aware, and this process (per-monitor
    // aware) captures those physical pixels. GetDpiForWindow gives 96 for a DPI-unaware window
    // however large it is shown, and Wine gives 96 for any other process's window.
    if (const DpiForMonitor for_monitor = dpi_for_monitor(); window && for_monitor != nullptr) {
        const POINT centre{window->left + window->width / 2, window->top + window->height / 2};
        UINT x = 0, y = 0;
        if (HMONITOR monitor = MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST);
            monitor != nullptr && SUCCEEDED(for_monitor(monitor, effective_dpi, &x, &y)) && x != 0)
            return double(x);
    }
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return std::nullopt;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? std::optional<double>(dpi) : std::nullopt;
}

}  // namespace sa::platform
