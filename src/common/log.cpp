/*
 * Builds each log line and delivers it to one place: the sink function when one is set, else the
 * open log file, else standard error. The destination and the sink are globals that the setters
 * change and log_line reads on each call, without a lock. The log owns the file it is given and
 * closes it when another replaces it or a write fails, so a caller must not close it.
 */
#include "common/log.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/text.hpp"

namespace sa {

namespace {

struct Destination {
    std::FILE* file = nullptr;
    std::string line_end = "\n";
};

Destination the_log;
void (*the_sink)(std::string_view) = nullptr;

std::string local_time_stamp() {
    const std::time_t now = std::time(nullptr);
    // One thread logs, so localtime's shared buffer is safe here, and it exists on every system.
    const std::tm* local = std::localtime(&now);
    char buf[32];
    if (local == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", local) == 0)
        return "0000-00-00 00:00:00";
    return buf;
}

}  // namespace

void set_log_destination(std::FILE* file, std::string_view line_end) {
    // Setting the same file again changes only the line end; closing it here would leave the_log
    // with a dead pointer.
    if (the_log.file != nullptr && the_log.file != file) std::fclose(the_log.file);
    the_log.file = file;
    the_log.line_end = line_end;
}

bool log_on_stderr() { return the_log.file == nullptr && the_sink == nullptr; }

void set_log_sink(void (*sink)(std::string_view line)) { the_sink = sink; }

void log_line(LogLevel level, std::string_view tmpl, std::initializer_list<std::string_view> args) {
    // Indexed by the value of LogLevel, so the order must follow the enum's.
    static constexpr const char* names[] = {"INFO", "WARNING", "ERROR"};
    std::string message = "[";
    message += names[static_cast<int>(level)];
    message += "] ";
    std::vector<std::string> shown;
    shown.reserve(args.size());
    // Only the arguments are escaped, not the template; bytes that are not UTF-8 pass through here
    // and become '?' in to_valid_utf8 below.
    for (const std::string_view arg : args) shown.push_back(escape_controls(arg));
    const std::vector<std::string_view> views(shown.begin(), shown.end());
    message += to_valid_utf8(fill(tmpl, views));
    if (the_sink != nullptr) {
        the_sink(message);
        return;
    }
    std::string line = local_time_stamp() + " " + message + the_log.line_end;
    if (the_log.file != nullptr) {
        // Cleared first, or a failure that sets no errno would be explained by an older error.
        errno = 0;
        const bool written = std::fwrite(line.data(), 1, line.size(), the_log.file) == line.size();
        if (std::fflush(the_log.file) == 0 && written) return;
        // A full disk, say: the lines that follow must not be lost as well.
        const std::string why = errno != 0 ? std::strerror(errno) : "write failed";
        std::fclose(the_log.file);
        // With the pointer null, this line and the later ones go to standard error until a new
        // file is set.
        the_log.file = nullptr;
        const std::string note =
            "status_automation: журнал не записывается (" + why + "), сообщения идут в стандартный поток ошибок\n";
        std::fwrite(note.data(), 1, note.size(), stderr);
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace sa
