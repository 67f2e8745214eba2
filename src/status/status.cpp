#include "status/status.hpp"

#include "config/config.hpp"
#include "desktop/window.hpp"
#include "status_automation/log.hpp"

namespace sa {

bool set_status(const Profile& profile, std::optional<platform::ProcessId> pid) {
    // Converted first, so a bad value ends the run before anything is clicked.
    [[maybe_unused]] const double confidence = to_confidence(profile.image_confidence);
    if (!focus_window(profile.window_title, pid)) {
        log_error("Не удалось активировать окно: %s", {profile.window_title});
        return false;
    }
    return false;
}

}  // namespace sa
