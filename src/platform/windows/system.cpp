#include "platform/system.hpp"

#include <stdlib.h>
#include <windows.h>

#include "platform/windows/dpi.hpp"

namespace sa::platform {

std::string_view system_word() { return "windows"; }
std::string_view line_end() { return "\r\n"; }

void end_process(int status) { ::exit(status); }

void declare_dpi_awareness(const DpiAwarenessCalls& calls) {
    for (const auto* call : {&calls.per_monitor_v2, &calls.per_monitor, &calls.shcore, &calls.system_aware})
        if (*call && (*call)()) return;
}

DpiAwarenessCalls system_dpi_awareness_calls() {
    DpiAwarenessCalls calls;
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
        if (auto set_context = reinterpret_cast<SetContext>(
                reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
            calls.per_monitor_v2 = [set_context] {
                return set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != 0;
            };
            calls.per_monitor = [set_context] { return set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE) != 0; };
        }
    }
    // Loaded only when the newer calls did not serve.
    calls.shcore = [] {
        using SetAwareness = HRESULT(WINAPI*)(int);
        HMODULE shcore = LoadLibraryW(L"shcore.dll");
        if (shcore == nullptr) return false;
        auto set_awareness =
            reinterpret_cast<SetAwareness>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        constexpr int process_per_monitor_dpi_aware = 2;
        return set_awareness != nullptr && SUCCEEDED(set_awareness(process_per_monitor_dpi_aware));
    };
    calls.system_aware = [] { return SetProcessDPIAware() != 0; };
    return calls;
}

void on_desktop_lost(void (*)(const DesktopLoss&), int) {}

DesktopReach reach_desktop() { return {}; }

bool display_runs_under_wayland() { return false; }

bool session_is_wayland() { return false; }

void set_environment(const std::string& name, const std::string& value) {
    // The C runtime's copy is what getenv reads; the system's is what child processes get.
    _putenv_s(name.c_str(), value.c_str());
    SetEnvironmentVariableA(name.c_str(), value.c_str());
}

void release_idle_memory() {
    // Both limits at -1: as many pages as can be are taken out of the working set.
    SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
}

void prepare_process() {
    // Per-monitor DPI awareness, so that window rectangles, captures and clicks are all physical
    // pixels on a scaled display.
    declare_dpi_awareness(system_dpi_awareness_calls());
}

}  // namespace sa::platform
