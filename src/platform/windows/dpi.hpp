#pragma once

#include <functional>

namespace sa::platform {

// The calls that can declare a process DPI-aware, newest first; an empty one is not on this
// system. Each gives true when it took effect.
struct DpiAwarenessCalls {
    std::function<bool()> per_monitor_v2;  // SetProcessDpiAwarenessContext, Windows 10 1703
    std::function<bool()> per_monitor;     // SetProcessDpiAwarenessContext, Windows 10 1607
    std::function<bool()> shcore;          // SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE), 8.1
    std::function<bool()> system_aware;    // SetProcessDPIAware, Vista: one scale for all monitors
};

// Tries the calls in that order and stops at the first that takes effect.
void declare_dpi_awareness(const DpiAwarenessCalls& calls);

DpiAwarenessCalls system_dpi_awareness_calls();

}  // namespace sa::platform
