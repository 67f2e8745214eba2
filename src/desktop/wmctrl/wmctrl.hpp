#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/geometry.hpp"
#include "platform/processes.hpp"

namespace sa {

// The window back end for X desktops, through the wmctrl tool. Each operation runs wmctrl
// without a shell and with a 5 s limit, and reports trouble only through its WARNING and result.

bool focus_window_linux(const std::string& title);
bool _focus_window_linux_by_pid(platform::ProcessId pid);
std::optional<WindowRect> get_window_rect_linux(const std::string& title);
std::optional<WindowRect> _get_window_rect_linux_by_pid(platform::ProcessId pid);

// The process's own window among those whose title holds `title` in any case: activated by its
// id, or its rectangle. False or none, and silent, when no such window is listed or wmctrl
// fails: the title rule then decides, and reports.
bool _focus_window_linux_owned(const std::string& title, platform::ProcessId pid);
std::optional<WindowRect> _get_window_rect_linux_owned(const std::string& title, platform::ProcessId pid);

// The process among `among` that owns the first window listed whose title holds `title` in any
// case; none when wmctrl lists none or fails.
std::optional<platform::ProcessId> _window_owner_linux(const std::string& title,
                                                       const std::vector<platform::ProcessId>& among);

// ---- The listings as plain functions of wmctrl's output.

// The lines between the blanks at the output's ends; "\n", "\r\n" and "\r" each end a line.
std::vector<std::string_view> _listing_lines(std::string_view text);

// Splits at runs of blanks into at most `max_fields` fields; the last keeps the rest of the line.
std::vector<std::string> _split_fields(std::string_view line, std::size_t max_fields);

// Field 1 of the first `wmctrl -lp` line whose field 3 is the process id.
std::optional<std::string> _window_id_of(std::string_view listing, platform::ProcessId pid);

// Field 1 of the first `wmctrl -lp` line whose field 3 is the process id and whose title (field 5
// on) holds `title` in any case.
std::optional<std::string> _owned_window_with_title(std::string_view listing, std::string_view title,
                                                    platform::ProcessId pid);

// A window's line in a `wmctrl -l -G` listing: no rectangle when no line is the window's, and
// `error` set when its line has a geometry field that is not a whole number.
struct ListedRect {
    std::optional<WindowRect> rect;
    std::string error;
};

// The first line whose title (field 8 on) holds `title` in any case.
ListedRect _listed_rect_by_title(std::string_view listing, std::string_view title);

// The line of window id `id` (field 1), which needs no title.
ListedRect _listed_rect_by_id(std::string_view listing, std::string_view id);

}  // namespace sa
