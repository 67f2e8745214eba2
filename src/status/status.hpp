#pragma once

#include <optional>

#include "config/profile.hpp"
#include "platform/processes.hpp"

namespace sa {

// Brings the messenger's window to the front and replaces its status text.
// True when the whole sequence ran; a failed step logs its ERROR and gives false.
bool set_status(const Profile& profile, std::optional<platform::ProcessId> pid = std::nullopt);

}  // namespace sa
