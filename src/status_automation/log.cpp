#include "status_automation/log.hpp"

#include <string>

#include "common/text.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace sa {

namespace {
Logger the_log;
}

Logger& _setup_logging(const std::filesystem::path& program_folder) {
    if (the_log.file != nullptr) std::fclose(the_log.file);
    std::string error;
    the_log.file = platform::create_file(program_folder / LOG_FILE, error);
    if (the_log.file == nullptr) {
        const std::string text = "status_automation: журнал не открыт, сообщения идут в стандартный поток ошибок: " + error + "\n";
        std::fputs(to_valid_utf8(text).c_str(), stderr);
    }
    return the_log;
}

bool log_on_stderr() { return the_log.file == nullptr; }

void log_line(LogLevel level, std::string_view tmpl, std::initializer_list<std::string_view> args) {
    static constexpr const char* names[] = {"INFO", "WARNING", "ERROR"};
    std::string line = platform::local_time_stamp();
    line += " [";
    line += names[static_cast<int>(level)];
    line += "] ";
    line += to_valid_utf8(fill(tmpl, args));
    line += platform::line_end();
    std::FILE* out = the_log.file != nullptr ? the_log.file : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

}  // namespace sa
