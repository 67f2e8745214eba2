#pragma once

#include <filesystem>

namespace sa {

inline constexpr const char* LOG_FILE = "status_automation.log";

// Creates or empties program folder / LOG_FILE and makes it the destination of every log line;
// every line is appended. A log that cannot be opened (a symbolic link in its place included) is
// reported on standard error, and lines then go there.
void _setup_logging(const std::filesystem::path& program_folder);

}  // namespace sa
