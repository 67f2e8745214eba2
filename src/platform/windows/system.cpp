#include "platform/system.hpp"

#include <windows.h>

namespace sa::platform {

std::string_view system_word() { return "windows"; }
std::string_view line_end() { return "\r\n"; }

void prepare_process() {
    // Per-monitor DPI awareness, so that window rectangles, captures and clicks are all physical
    // pixels on a scaled display. The newest call the system has is used: Windows 10 1703,
    // then 8.1 (shcore), then Vista's system-wide awareness.
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
        auto set_context = reinterpret_cast<SetContext>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
        if (set_context != nullptr && set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
        if (set_context != nullptr && set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) return;
    }
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        auto set_awareness =
            reinterpret_cast<SetAwareness>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        constexpr int process_per_monitor_dpi_aware = 2;
        if (set_awareness != nullptr && SUCCEEDED(set_awareness(process_per_monitor_dpi_aware))) return;
    }
    SetProcessDPIAware();
}

}  // namespace sa::platform
