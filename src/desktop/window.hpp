#pragma once

#include <optional>
#include <string>

#include "common/geometry.hpp"
#include "platform/processes.hpp"

namespace sa {

// Brings the window to the front: by title, else by the process id when one is given.
bool focus_window(const std::string& title, std::optional<platform::ProcessId> pid = std::nullopt);

// The window's rectangle: by title, else by the process id when one is given.
std::optional<WindowRect> get_window_rect(const std::string& title,
                                          std::optional<platform::ProcessId> pid = std::nullopt);

// The two routes on their own, for a report of which one finds the window. Neither activates it.
std::optional<WindowRect> get_window_rect_by_title(const std::string& title);
std::optional<WindowRect> get_window_rect_by_pid(platform::ProcessId pid);

}  // namespace sa
