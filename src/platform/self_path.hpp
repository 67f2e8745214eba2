#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sa::platform {

// The running executable's absolute path with symbolic links resolved.
// On failure: none, with the failed call and the system's text in `error`.
std::optional<std::filesystem::path> executable_path(std::string& error);

}  // namespace sa::platform
