#pragma once

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace sa {

enum class LogLevel { info, warning, error };

// Where the run's one log goes. Lines go to standard error while `file` is null (the log file
// could not be opened); `line_end` is the running system's text line end.
void set_log_destination(std::FILE* file, std::string_view line_end);

// Lines go to `sink` instead while one is set, as "[LEVEL] message" without time stamp or line
// end: for a tool that shows what the program would log, and never writes its log.
void set_log_sink(void (*sink)(std::string_view line));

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
