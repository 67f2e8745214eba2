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

// Hands back to the system the pages of the program's code (and its libraries') that the process
// holds but does not use while it waits: they come back from the files as they are run again.
// For a long wait only: the first actions after it fault their code in anew. On Linux, the
// executable mappings no page of which was ever written (a debugger's breakpoints stay); on
// Windows, the working set. Failures change nothing and are not told.
void release_idle_memory();

// How the desktop was lost: its connection broke in the middle of an action (on X, Xlib's I/O
// error, after which no call on that display can go on), or its server gave no answer within
// DISPLAY_WAIT_LIMIT (a stopped X server accepts a connection and then answers nothing).
struct DesktopLoss {
    enum class Kind { connection_lost, not_answering } kind;
    std::string display;  // as the desktop names it (":1"); empty when unknown
};

// What happens when the desktop is lost: `report` is told how, and the process ends with
// `exit_status`. Nothing to do elsewhere.
void on_desktop_lost(void (*report)(const DesktopLoss& loss), int exit_status);

// Whether the desktop's display server can be reached now, before the first action needs it.
// On X: DISPLAY names a server (`display`, empty when it names none) and a connection opens
// (`error`, the call that failed). Always reachable elsewhere.
struct DesktopReach {
    bool reachable = true;
    std::string display;
    std::string error;
};
DesktopReach reach_desktop();

// True when the desktop's display server runs under Wayland (on X, the server offers the XWAYLAND
// extension): windows of Wayland programs are then out of reach. False elsewhere, and when no
// display can be opened.
bool display_runs_under_wayland();

// The session calls itself a Wayland one (WAYLAND_DISPLAY, XDG_SESSION_TYPE): only for telling
// a user why nothing can be clicked, since a session started by hand may say anything.
bool session_is_wayland();

// Ends the process with `status` once the run is over and its log written. On Linux without
// the libraries' teardown: the image module's hundred-odd libraries run their destructors and
// OpenCV joins its workers, a tenth of the run's time beyond its waits, for what the system
// frees anyway; the standard streams are flushed first. A build with LeakSanitizer checks for
// leaks first, as it would at a normal end. Elsewhere a normal end.
[[noreturn]] void end_process(int status);

// Sets a variable of the process's environment, seen by libraries loaded afterwards (and by
// commands started afterwards).
void set_environment(const std::string& name, const std::string& value);

}  // namespace sa::platform
