#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/geometry.hpp"
#include "platform/processes.hpp"

namespace sa {

// The window back end for X desktops, through the wmctrl tool: one listing, `wmctrl -l -p -G`,
// finds the window and its rectangle, `wmctrl -ia ID` brings it to the front. Each runs wmctrl
// without a shell and with a 5 s limit, and reports trouble only through its WARNING and result.

// How a window was found, in the order they are tried: the process's own window among those
// whose title holds the text (in any case), so that another program's window with a like title
// is never the one; else the first window with the title; else the process's first window.
enum class WindowRule { owned, title, pid };

// The window the rules find for `title` and `pid` (the owned and pid rules only with a pid).
struct FoundWindow {
    std::string id;  // as wmctrl lists it ("0x03a00007")
    WindowRule rule = WindowRule::title;
};

// Finds the window and activates it by its id; none when no window is found or it is not
// activated. A wmctrl that is missing or fails is reported once for each rule that needed it, in
// the words each rule has always had.
std::optional<FoundWindow> _activate_window_linux(const std::string& title, std::optional<platform::ProcessId> pid);

// The rectangle of the window the rules find, from the same listing.
std::optional<WindowRect> _window_rect_linux(const std::string& title, std::optional<platform::ProcessId> pid);

// The rectangle of the window with this id, read from the X server as wmctrl computes it; none
// when the window is gone (the rules then decide again, and report).
std::optional<WindowRect> _found_window_rect_linux(const std::string& id);

// The rules on their own, for a report of which one finds the window.
std::optional<WindowRect> _get_window_rect_linux_owned(const std::string& title, platform::ProcessId pid);
std::optional<WindowRect> get_window_rect_linux(const std::string& title);
std::optional<WindowRect> _get_window_rect_linux_by_pid(platform::ProcessId pid);

// The process among `among` that owns the first window listed whose title holds `title` in any
// case; none when wmctrl lists none or fails.
std::optional<platform::ProcessId> _window_owner_linux(const std::string& title,
                                                       const std::vector<platform::ProcessId>& among);

// ---- The listing as plain functions of wmctrl's output.

// The lines between the blanks at the output's ends; "\n", "\r\n" and "\r" each end a line.
std::vector<std::string_view> _listing_lines(std::string_view text);

// Splits at runs of blanks into at most `max_fields` fields; the last keeps the rest of the line.
std::vector<std::string> _split_fields(std::string_view line, std::size_t max_fields);

// A window's rectangle in the listing: none with `error` set when a geometry field is not a
// whole number.
struct ListedRect {
    std::optional<WindowRect> rect;
    std::string error;
};

// A line of `wmctrl -l -p -G`: id, desktop, process id (0: the window names none), x, y, width,
// height, the client's machine, and the title from field 9 on (empty for a window without one).
struct ListedWindow {
    std::string id;
    std::string pid;  // as listed
    ListedRect geometry;
    std::string title;
};
std::vector<ListedWindow> _listed_windows(std::string_view listing);

// The first window of the listing that the rule finds; null when none.
const ListedWindow* _found_by(const std::vector<ListedWindow>& windows, WindowRule rule, std::string_view title,
                              std::optional<platform::ProcessId> pid);

}  // namespace sa
