#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/geometry.hpp"
#include "platform/processes.hpp"

namespace sa {

// Brings the window to the front. With a process id, the process's own window among those whose
// title holds `title`, so that another program's window with a like title is never the one;
// when none of them is the process's, the first window with the title, else the process's first
// window.
bool focus_window(const std::string& title, std::optional<platform::ProcessId> pid = std::nullopt);

// The window focus_window brought to the front, so that its rectangle can be read later without
// looking for it again: its id as the window back end names it, empty where the back end keeps
// none (Windows), and the rectangle is then looked for again.
struct FrontWindow {
    std::string id;
};
std::optional<FrontWindow> bring_window_to_front(const std::string& title,
                                                 std::optional<platform::ProcessId> pid = std::nullopt);

// The rectangle of the window bring_window_to_front brought up; where it cannot be read any
// more (the window went away), or the back end keeps no id, get_window_rect's.
std::optional<WindowRect> front_window_rect(const FrontWindow& window, const std::string& title,
                                            std::optional<platform::ProcessId> pid);

// The rectangle of the window that focus_window brings to the front, by the same rule.
std::optional<WindowRect> get_window_rect(const std::string& title,
                                          std::optional<platform::ProcessId> pid = std::nullopt);

// The process among `among` whose window the title finds; none when none of them has one.
std::optional<platform::ProcessId> window_owner(const std::string& title,
                                                const std::vector<platform::ProcessId>& among);

// The three routes on their own, for a report of which one finds the window. None activates it.
std::optional<WindowRect> get_window_rect_owned(const std::string& title, platform::ProcessId pid);
std::optional<WindowRect> get_window_rect_by_title(const std::string& title);
std::optional<WindowRect> get_window_rect_by_pid(platform::ProcessId pid);

}  // namespace sa
