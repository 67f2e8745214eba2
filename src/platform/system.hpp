#pragma once

#include <string>
#include <string_view>

namespace sa::platform {

// "windows" on Windows, "linux" on every other system: picks the `_windows`/`_linux` keys.
std::string_view system_word();

// The text line end of the running system.
std::string_view line_end();

// Process-wide settings that must be made before any window, screen or input call: on Windows
// the DPI awareness. Nothing to do elsewhere.
void prepare_process();

// What happens when the desktop's connection is lost in the middle of an action (on X, Xlib's
// I/O error, after which no call on that display can go on): `report` is given the reason,
// naming the display, and the process ends with `exit_status`. Nothing to do elsewhere.
void on_desktop_lost(void (*report)(const std::string& reason), int exit_status);

// True when the desktop's display server runs under Wayland (on X, the server offers the XWAYLAND
// extension): windows of Wayland programs are then out of reach. False elsewhere, and when no
// display can be opened.
bool display_runs_under_wayland();

// Sets a variable of the process's environment, seen by libraries loaded afterwards (and by
// commands started afterwards).
void set_environment(const std::string& name, const std::string& value);

}  // namespace sa::platform
