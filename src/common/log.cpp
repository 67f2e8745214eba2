#include "common/log.hpp"

#include <ctime>
#include <string>

#include "common/text.hpp"

namespace sa {

namespace {

struct Destination {
    std::FILE* file = nullptr;
    std::string line_end = "\n";
};

Destination the_log;

std::string local_time_stamp() {
    const std::time_t now = std::time(nullptr);
    // One thread logs, so localtime's shared buffer is safe here, and it exists on every system.
    const std::tm* local = std::localtime(&now);
    char buf[32];
    if (local == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", local) == 0) return "0000-00-00 00:00:00";
    return buf;
}

}  // namespace

void set_log_destination(std::FILE* file, std::string_view line_end) {
    if (the_log.file != nullptr && the_log.file != file) std::fclose(the_log.file);
    the_log.file = file;
    the_log.line_end = line_end;
}

bool log_on_stderr() { return the_log.file == nullptr; }

void log_line(LogLevel level, std::string_view tmpl, std::initializer_list<std::string_view> args) {
    static constexpr const char* names[] = {"INFO", "WARNING", "ERROR"};
    std::string line = local_time_stamp();
    line += " [";
    line += names[static_cast<int>(level)];
    line += "] ";
    line += to_valid_utf8(fill(tmpl, args));
    line += the_log.line_end;
    std::FILE* out = the_log.file != nullptr ? the_log.file : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

}  // namespace sa
