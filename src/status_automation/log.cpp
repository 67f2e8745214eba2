/*
 * Points the common log at a file in the program's folder, either emptied for a new run or kept
 * for a start that found another run. Both functions first reset the destination to null, which
 * means standard error, and then hand over whatever the open returned, so a failed open leaves
 * lines there.
 */
#include "status_automation/log.hpp"

#include <cstdio>
#include <string>

#include "common/log.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace sa {

void _setup_logging(const std::filesystem::path& program_folder) {
    set_log_destination(nullptr, platform::line_end());
    std::string error;
    std::FILE* file = platform::open_for_append(program_folder / LOG_FILE, platform::AppendTo::emptied, error);
    if (file == nullptr) {
        const std::string text =
            "status_automation: журнал не открыт, сообщения идут в стандартный поток ошибок: " + error + "\n";
        std::fputs(to_valid_utf8(text).c_str(), stderr);
    }
    set_log_destination(file, platform::line_end());
}

void _append_to_log(const std::filesystem::path& program_folder) {
    set_log_destination(nullptr, platform::line_end());
    std::string error;
    set_log_destination(platform::open_for_append(program_folder / LOG_FILE, platform::AppendTo::existing, error),
                        platform::line_end());
}

}  // namespace sa
