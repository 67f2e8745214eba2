#include "platform/display_scale.hpp"

#include <windows.h>

namespace sa::platform {

std::optional<double> display_dpi(const std::optional<WindowRect>& window) {
    // GetDpiForWindow is Windows 10 1607's: looked up, so that older systems take the system's.
    using DpiForWindow = UINT(WINAPI*)(HWND);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const auto for_window =
        user32 == nullptr
            ? nullptr
            : reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
    if (window && for_window != nullptr) {
        const POINT centre{window->left + window->width / 2, window->top + window->height / 2};
        if (HWND at = WindowFromPoint(centre); at != nullptr) {
            HWND top = GetAncestor(at, GA_ROOT);
            if (const UINT dpi = for_window(top != nullptr ? top : at); dpi != 0) return double(dpi);
        }
    }
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return std::nullopt;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? std::optional<double>(dpi) : std::nullopt;
}

}  // namespace sa::platform
