#pragma once

#include <filesystem>

namespace sa {

inline constexpr const char* LOG_FILE = "status_automation.log";
inline constexpr const char* LOCK_FILE = "status_automation.lock";

// Creates or empties program folder / LOG_FILE and makes it the destination of every log line;
// every line is appended. A log that cannot be opened (a symbolic link in its place included) is
// reported on standard error, and lines then go there.
void _setup_logging(const std::filesystem::path& program_folder);

// For a start that finds another run holding the folder's lock: makes the log's existing file the
// destination, every line appended after the other run's, and nothing emptied. A log that cannot
// be opened so leaves lines on standard error, without a note.
void _append_to_log(const std::filesystem::path& program_folder);

}  // namespace sa
