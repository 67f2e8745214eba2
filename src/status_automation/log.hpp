#pragma once

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace sa {

inline constexpr const char* LOG_FILE = "status_automation.log";

enum class LogLevel { info, warning, error };

// The run's one log. `file` is null while it goes to standard error (the log file could not
// be opened).
struct Logger {
    std::FILE* file = nullptr;
};

// Creates or empties program folder / LOG_FILE and makes it the destination of every log line.
// A log that cannot be opened is reported on standard error, and lines then go there.
Logger& _setup_logging(const std::filesystem::path& program_folder);

// One line, "%s" placeholders filled in order; written and flushed at once.
void log_line(LogLevel level, std::string_view tmpl, std::initializer_list<std::string_view> args = {});

inline void log_info(std::string_view tmpl, std::initializer_list<std::string_view> args = {}) {
    log_line(LogLevel::info, tmpl, args);
}
inline void log_warning(std::string_view tmpl, std::initializer_list<std::string_view> args = {}) {
    log_line(LogLevel::warning, tmpl, args);
}
inline void log_error(std::string_view tmpl, std::initializer_list<std::string_view> args = {}) {
    log_line(LogLevel::error, tmpl, args);
}

// True while the log's lines go to standard error.
bool log_on_stderr();

}  // namespace sa
