#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <streambuf>
#include <utility>

#include "common/log.hpp"
#include "common/waits.hpp"
#include "platform/system.hpp"
#include "status_automation_setup/help.hpp"
#include "status_automation_setup/known_keys.hpp"
#include "status_automation_setup/learn.hpp"
#include "status_automation_setup/session.hpp"

namespace sa::setup {

namespace {

std::ostream* report = &std::cout;

// The report's way out. Each line is made safe for a terminal on its way (`safe_lines`), so
// that no text from outside can drive it, and handed on at once; the first write that fails is
// kept with the system's word, since a report nobody could read is no success.
class SafeLines : public std::streambuf {
public:
    explicit SafeLines(std::streambuf* to) : to_(to) {}
    SafeLines(const SafeLines&) = delete;
    SafeLines& operator=(const SafeLines&) = delete;
    const std::string& failure() const { return failure_; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        pending_.push_back(traits_type::to_char_type(c));
        if (c == '\n') hand_on(false);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<std::size_t>(n));
        hand_on(false);
        return n;
    }
    int sync() override {
        hand_on(true);
        return failure_.empty() ? 0 : -1;
    }

private:
    // The whole lines, or all of it; a line cut in two would escape a character cut in two.
    void hand_on(bool all) {
        const std::size_t end = all ? pending_.size() : pending_.rfind('\n') + 1;
        if (end == 0 || end > pending_.size()) return;
        const std::string text = safe_lines(std::string_view(pending_).substr(0, end));
        pending_.erase(0, end);
        if (!failure_.empty()) return;
        errno = 0;
        const bool written = to_->sputn(text.data(), static_cast<std::streamsize>(text.size())) ==
                                 static_cast<std::streamsize>(text.size()) &&
                             to_->pubsync() == 0;
        if (!written) failure_ = errno != 0 ? std::strerror(errno) : "the stream refused it";
    }

    std::streambuf* to_;
    std::string pending_;
    std::string failure_;
};

// What the program would log (a window back end's WARNING, say) is shown in the report, in
// its place; the program's own log is never touched.
void show_log_line(std::string_view line) { *report << "  the program logs: " << line << "\n"; }

// A display that dies or stops answering ends the tool as it ends a run: status 2 and a line
// naming it, not Xlib's own word and status 1.
void report_lost_desktop(const platform::DesktopLoss& loss) {
    const std::string display = loss.display.empty() ? "(unknown)" : loss.display;
    *report << (loss.kind == platform::DesktopLoss::Kind::connection_lost
                    ? "Error: the connection to the X server " + display + " was lost\n"
                    : "Error: the X server " + display + " did not answer for " +
                          std::to_string(int(DISPLAY_WAIT_LIMIT)) + " s\n");
    report->flush();
}

int run_command(const std::vector<std::string>& words, const Desktop& desktop, std::ostream& out) {
    if (!words.empty() && words[0] == "--version") {
        out << "status_automation_setup " SA_VERSION "\n";
        return 0;
    }
    if (words.empty() || words[0] == "--help" || words[0] == "-h") {
        (words.empty() ? std::cerr : out) << usage_text;
        return words.empty() ? other_error : 0;
    }
    const std::string command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    const std::map<std::string, std::pair<std::set<std::string>, const char*>> commands = {
        {"check", {{"--config", "--profile", "--picture", "--look"}, check_help}},
        {"shot", {{"--window"}, shot_help}},
        {"cut", {{}, cut_help}},
        {"tree", {{"--window", "--process"}, tree_help}},
        {"learn", {{"--process", "--window", "--block", "--seconds", "--config"}, learn_help}},
        {"autostart", {{}, autostart_help}},
        {"launcher", {{}, launcher_help}},
        {"schema", {{}, schema_help}},
    };
    const auto it = commands.find(command);
    if (it == commands.end()) {
        std::cerr << "unknown command " << shown(command) << "\n\n" << usage_text;
        return other_error;
    }
    std::string error;
    const auto args = parse_args(rest, it->second.first, error);
    if (!args) {
        std::cerr << shown(error) << "\n\n" << it->second.second;
        return other_error;
    }
    if (args->help) {
        out << it->second.second;
        return 0;
    }
    platform::prepare_process();
    platform::on_desktop_lost(report_lost_desktop, other_error);
    if (command == "check") return check(*args, desktop, out);
    if (command == "shot") return shot(*args, desktop, out);
    if (command == "cut") return cut(*args, desktop, out);
    if (command == "tree") return tree(*args, desktop, out);
    if (command == "learn") return learn(*args, desktop, out);
    if (command == "autostart") return autostart(*args, out);
    if (command == "launcher") return launcher(*args, out);
    out << schema_text();
    return 0;
}

}  // namespace

int run_tool(const std::vector<std::string>& words, const Desktop& desktop, std::ostream& out) {
    SafeLines safe(out.rdbuf());
    std::ostream safe_out(&safe);
    report = &safe_out;
    set_log_sink(show_log_line);
    int status = other_error;
    try {
        status = run_command(words, desktop, safe_out);
    } catch (const std::exception& e) {
        safe_out << "Error: " << e.what() << "\n";
    }
    safe_out.flush();
    set_log_sink(nullptr);
    report = &std::cout;
    if (!safe.failure().empty()) {
        std::cerr << "Error: the report could not be written to standard output: " << shown(safe.failure()) << "\n";
        return other_error;
    }
    return status;
}

}  // namespace sa::setup
