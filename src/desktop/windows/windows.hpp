#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/geometry.hpp"
#include "platform/processes.hpp"

namespace sa {

// The window back end for Windows. By title through the window facility below; by process id
// through the user32 functions directly. Trouble is reported only through the WARNING and result.

bool focus_window_windows(const std::string& title);
std::optional<WindowRect> get_window_rect_windows(const std::string& title);
bool _focus_window_windows_by_pid(platform::ProcessId pid);
std::optional<WindowRect> _get_window_rect_windows_by_pid(platform::ProcessId pid);

// The process's own window among those the title finds (by the same rule, case as written
// first): activated, or its rectangle. False or none when no such window is there; errors are
// left to the title rule, which then decides and reports.
bool _focus_window_windows_owned(const std::string& title, platform::ProcessId pid);
std::optional<WindowRect> _get_window_rect_windows_owned(const std::string& title, platform::ProcessId pid);

// The process among `among` that owns the first window (front first) whose title holds `title`.
std::optional<platform::ProcessId> _window_owner_windows(const std::string& title,
                                                         const std::vector<platform::ProcessId>& among);

}  // namespace sa
