#pragma once

#include <filesystem>
#include <optional>

#include "config/profile.hpp"
#include "platform/processes.hpp"
#include "screen/desktop.hpp"

namespace sa {

// Brings the messenger's window to the front and replaces its status text. Relative image
// paths are taken from `program_folder`. True when the whole sequence ran; a failed step logs
// its ERROR and gives false. A fail-safe abort or a failed input action is a RunError.
bool set_status(const Profile& profile, std::optional<platform::ProcessId> pid,
                const std::filesystem::path& program_folder, const Desktop& desktop);

}  // namespace sa
