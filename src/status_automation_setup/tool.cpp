#include <exception>
#include <iostream>
#include <map>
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
        {"check", {{"--config", "--profile", "--picture"}, check_help}},
        {"shot", {{"--window"}, shot_help}},
        {"cut", {{}, cut_help}},
        {"tree", {{"--window", "--process"}, tree_help}},
        {"learn", {{"--process", "--window", "--block", "--seconds", "--config"}, learn_help}},
        {"autostart", {{}, autostart_help}},
        {"schema", {{}, schema_help}},
    };
    const auto it = commands.find(command);
    if (it == commands.end()) {
        std::cerr << "unknown command " << command << "\n\n" << usage_text;
        return other_error;
    }
    std::string error;
    const auto args = parse_args(rest, it->second.first, error);
    if (!args) {
        std::cerr << error << "\n\n" << it->second.second;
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
    out << schema_text();
    return 0;
}

}  // namespace

int run_tool(const std::vector<std::string>& words, const Desktop& desktop, std::ostream& out) {
    report = &out;
    set_log_sink(show_log_line);
    int status = other_error;
    try {
        status = run_command(words, desktop, out);
    } catch (const std::exception& e) {
        out << "Error: " << e.what() << "\n";
    }
    set_log_sink(nullptr);
    return status;
}

}  // namespace sa::setup
