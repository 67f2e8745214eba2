#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/window.hpp"
#include "platform/processes.hpp"

namespace sa {

// The window back end for X desktops, through the wmctrl tool. Each operation runs wmctrl
// without a shell and with a 5 s limit, and reports trouble only through its WARNING and result.

bool focus_window_linux(const std::string& title);
bool _focus_window_linux_by_pid(platform::ProcessId pid);
std::optional<WindowRect> get_window_rect_linux(const std::string& title);
std::optional<WindowRect> _get_window_rect_linux_by_pid(platform::ProcessId pid);

// Splits at runs of blanks into at most `max_fields` fields; the last keeps the rest of the line.
std::vector<std::string> _split_fields(std::string_view line, std::size_t max_fields);

}  // namespace sa
