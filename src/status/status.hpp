#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/profile.hpp"
#include "platform/processes.hpp"
#include "screen/desktop.hpp"

namespace sa {

// A window of the messenger by the run's rule: one of its process (`pid`), or one that belongs to
// such a window (a dialog transient for it); a window that names no process, by its title.
bool is_messenger_window(const platform::DesktopWindow& w, const std::string& window_title,
                         std::optional<platform::ProcessId> pid);

// What the run's checks before a click find in the way at a point, in the order it asks: the
// messenger ended, the monitors or the window there not known (`error`: the desktop's text), the
// point on no monitor, a control of the tree outside its own window, no window there, another
// program's window on top (`window`), another window of the messenger over the control's own
// (`window`), another element where the toolkit looks (`other`). Each caller words it.
struct ClickObstacle {
    enum class Kind {
        none,
        gone,
        monitors_unknown,
        no_monitor,
        outside_window,
        window_unknown,
        background,
        other_program,
        other_window,
        other_element,
    };
    Kind kind = Kind::none;
    std::string error;
    platform::DesktopWindow window;
    std::string other;
};
// `e`: the control of the tree that the click is for, or null for an image's or a position's point.
ClickObstacle click_obstacle(const Desktop& desktop, const std::string& window_title,
                             std::optional<platform::ProcessId> pid, double x, double y,
                             const platform::AccessibleElement* e);

// Brings the messenger's window to the front and replaces its status text. Relative image
// paths are taken from `program_folder`. True when the whole sequence ran; a failed step logs
// its ERROR and gives false. A fail-safe abort or a failed input action is a RunError.
bool set_status(const Profile& profile, std::optional<platform::ProcessId> pid,
                const std::filesystem::path& program_folder, const Desktop& desktop);

}  // namespace sa
