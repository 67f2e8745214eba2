// status_automation_setup: shows what a run would do, as text and as a picture, and cuts
// templates from the messenger's window. It never clicks, types or touches the clipboard.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/paths.hpp"
#include "config/values.hpp"
#include "desktop/process_wait.hpp"
#include "platform/autostart.hpp"
#include "platform/capture.hpp"
#include "platform/self_path.hpp"
#include "platform/system.hpp"
#include "status_automation_setup/inspect.hpp"
#include "status_automation_setup/known_keys.hpp"
#include "status_automation_setup/picture.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;
using namespace sa;
using namespace sa::setup;

namespace {

constexpr int all_resolved = 0, unusable_config = 1, other_error = 2, not_resolved = 3;

const char* const usage_text =
    "usage: status_automation_setup COMMAND [OPTIONS]\n"
    "\n"
    "Shows what status_automation would do on this desktop, without clicking or typing anything.\n"
    "\n"
    "commands:\n"
    "  check [--config FILE] [--profile KEY] [--picture FILE.png]\n"
    "                  the profile, the window and the three targets, as text and as a picture\n"
    "  shot [--window TITLE] FILE.png\n"
    "                  the messenger's window as a PNG file, to cut templates from\n"
    "  cut NAME X Y WIDTH HEIGHT\n"
    "                  the window's area at that offset as images/NAME.png, checked at once\n"
    "  autostart on|off|status\n"
    "                  start status_automation from this folder at every log-in, or not\n"
    "  schema          prints config.schema.json\n"
    "\n"
    "'status_automation_setup COMMAND --help' tells more about each; --version prints the version.\n";

const char* const check_help =
    "usage: status_automation_setup check [--config FILE] [--profile KEY] [--picture FILE.png]\n"
    "\n"
    "Reads the configuration as the program does and prints this machine's network prefixes, which\n"
    "block gives the profile and why others do not, the completed profile and where each value\n"
    "comes from, keys the program does not know, whether the messenger runs now, the window the\n"
    "program would find, and for each target where a click would land.\n"
    "\n"
    "  --config FILE       the configuration (default: config.json beside this tool); image\n"
    "                      paths are taken from its folder, as the program takes them from its own\n"
    "  --profile KEY       check that block (a network key, or default) instead of this machine's\n"
    "  --picture FILE.png  where to write the picture (default: setup-check.png here)\n"
    "\n"
    "Exit status: 0 all three targets resolve, 3 one does not, 1 no usable configuration,\n"
    "2 another error.\n";

const char* const shot_help =
    "usage: status_automation_setup shot [--window TITLE] FILE.png\n"
    "\n"
    "Saves the messenger's window (found by the profile's title, or by TITLE) as a PNG file, for\n"
    "cutting templates in any image editor. Its top-left pixel is the corner that pixel offsets\n"
    "(icon_position, ...) are measured from.\n";

const char* const cut_help =
    "usage: status_automation_setup cut NAME X Y WIDTH HEIGHT\n"
    "\n"
    "Saves the window's area at offset X, Y (from the corner pixel offsets are measured from) as\n"
    "images/NAME.png beside the program, prints the line for config.json, and looks for the new\n"
    "template at once with the profile's confidence. NAME icon, status or save_button gives that\n"
    "target's key.\n"
    "\n"
    "Exit status: 0 found where it was cut, 3 not found there, 1 no usable configuration, 2 another error.\n";

const char* const autostart_help =
    "usage: status_automation_setup autostart on|off|status\n"
    "\n"
    "on      starts status_automation from this tool's folder at every log-in of this user: on Linux\n"
    "        $XDG_CONFIG_HOME/autostart/status_automation.desktop (~/.config/autostart without it),\n"
    "        on Windows the value status_automation of HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\n"
    "off     removes what 'on' wrote, and nothing else\n"
    "status  says whether it is on and what it starts, and warns when that is not in this folder\n"
    "\n"
    "No administrator rights are needed. Run 'on' again after moving the folder.\n";

fs::path own_folder() {
    std::string error;
    const auto exe = platform::executable_path(error);
    if (!exe) throw RunError("the tool's own path: " + error);
    return exe->parent_path();
}

std::string rect_text(const WindowRect& r) {
    return std::to_string(r.left) + ", " + std::to_string(r.top) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

std::string point_text(const ScreenPoint& p) {
    return "(" + std::to_string(std::lround(p.x)) + ", " + std::to_string(std::lround(p.y)) + ")";
}

std::string fixed(double v, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    bool help = false;
};

// Options take one value each; anything else is positional.
std::optional<Args> parse(const std::vector<std::string>& words, const std::set<std::string>& known,
                          std::string& error) {
    Args a;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--help" || w == "-h") {
            a.help = true;
        } else if (w.rfind("--", 0) == 0) {
            if (!known.count(w)) {
                error = "unknown option " + w;
                return std::nullopt;
            }
            if (i + 1 >= words.size()) {
                error = w + " needs a value";
                return std::nullopt;
            }
            a.options[w] = words[++i];
        } else {
            a.positional.push_back(w);
        }
    }
    return a;
}

// The value of `key` in `block`, as the file has it, with where it sits.
std::string source_of(const json& block, const json& app, const std::string& key, const std::string& block_key) {
    if (block.contains(key) && is_set(block[key])) return block_key + "." + key;
    if (app.contains(key) && is_set(app[key])) return "_app." + key;
    return "not set";
}

std::string system_key(const json& app, const std::string& base) {
    const std::string specific = base + "_" + std::string(platform::system_word());
    if (app.contains(specific) && is_set(app[specific])) return "_app." + specific;
    return "_app." + base;
}

struct Loaded {
    json config;
    fs::path folder;
    Selection selection;
    const Profile* profile = nullptr;
    std::string key;
};

// Reads and selects as the program does, printing the part of the report that concerns the file.
// Returns the exit status to end with, or none to go on.
std::optional<int> load(const fs::path& config_path, const std::optional<std::string>& only, LogTap& log,
                        std::ostream& out, Loaded& loaded, bool verbose) {
    std::string error;
    auto config = read_config(config_path, error);
    if (!config) {
        out << "Configuration: " << error << "\n";
        return unusable_config;
    }
    loaded.config = std::move(*config);
    loaded.folder = config_path.parent_path();
    if (verbose) out << "Configuration: " << path_text(config_path) << "\n";
    std::string prefix_error;
    const auto prefixes = machine_prefixes(prefix_error);
    if (verbose) {
        out << "Network prefixes of this machine:";
        for (const auto& p : prefixes) out << " " << p;
        if (prefixes.empty()) out << " none";
        out << "\n";
        if (!prefix_error.empty()) out << "  (the interface listing stopped early: " << prefix_error << ")\n";
    }
    if (only && *only != "default" && !loaded.config.contains(*only)) {
        out << "There is no block " << quote(json(*only)) << " in the configuration.\n";
        return unusable_config;
    }
    loaded.selection = select(loaded.config, prefixes, only, log);
    const Selection& s = loaded.selection;
    if (verbose) {
        out << "\nBlocks, in file order:\n";
        for (const BlockReport& b : s.blocks) {
            out << "  " << b.key << ": ";
            if (b.is_default) out << "used when no network key gives a profile";
            else out << (b.matches ? "matches this machine" : "does not match this machine");
            if (b.considered) out << (b.profile ? ", accepted" : ", rejected");
            out << "\n";
            for (const auto& reason : b.reasons) out << "      the program logs: " << reason << "\n";
        }
    }
    if (!s.fatal.empty()) {
        out << "\nThe program would stop with an error: " << s.fatal << "\n";
        return unusable_config;
    }
    if (s.chosen < 0) {
        out << "\nNo block gives a profile" << (only ? " for " + *only : " on this machine")
            << ": the program would log that no mask matches and exit without doing anything.\n";
        return not_resolved;
    }
    loaded.profile = &*s.blocks[s.chosen].profile;
    loaded.key = s.blocks[s.chosen].key;
    return std::nullopt;
}

void print_profile(const Loaded& l, std::ostream& out) {
    const Profile& p = *l.profile;
    const json app = l.config.contains("_app") && l.config["_app"].is_object() ? l.config["_app"] : json::object();
    const json& block = l.config[l.key];
    out << "\nProfile from " << l.key << ":\n";
    auto row = [&](const std::string& name, const std::string& value, const std::string& from) {
        out << "  " << name << " = " << value << "  (" << from << ")\n";
    };
    row("process_name", quote(json(p.process_name)), system_key(app, "proc_name"));
    row("window_title", quote(json(p.window_title)), system_key(app, "window_title"));
    row("status_message", quote(json(p.status_message)), block.contains("message") ? l.key + ".message" : "not set: empty");
    row("startup_delay", std::to_string(p.startup_delay) + " s", block.contains("pause") ? l.key + ".pause" : "not set: 60");
    const std::string conf_from = source_of(block, app, "image_confidence", l.key);
    row("image_confidence", quote(p.image_confidence), conf_from == "not set" ? "not set: 0.8" : conf_from);
    const char* keys[] = {"icon_image", "icon_position", "icon_position_rel", "status_image", "status_position",
                          "status_position_rel", "save_button_image", "save_button_position", "save_button_position_rel"};
    const json* values[] = {&p.icon_image, &p.icon_position, &p.icon_position_rel, &p.status_image, &p.status_position,
                            &p.status_position_rel, &p.save_button_image, &p.save_button_position,
                            &p.save_button_position_rel};
    for (int i = 0; i < 9; ++i)
        if (!values[i]->is_null()) row(keys[i], quote(*values[i]), source_of(block, app, keys[i], l.key));
}

int check(const Args& a) {
    std::ostream& out = std::cout;
    const fs::path config_path =
        a.options.count("--config") ? path_from_text(a.options.at("--config")) : own_folder() / CONFIG_NAME;
    const fs::path picture =
        a.options.count("--picture") ? path_from_text(a.options.at("--picture")) : fs::path("setup-check.png");
    std::optional<std::string> only;
    if (a.options.count("--profile")) only = a.options.at("--profile");
    LogTap log;
    Loaded l;
    if (auto status = load(config_path, only, log, out, l, true)) return *status;
    print_profile(l, out);

    const auto issues = key_issues(l.config);
    out << "\nKeys:" << (issues.empty() ? " every key is known and of the right type\n" : "\n");
    for (const KeyIssue& i : issues) out << "  " << i.where << "." << i.key << ": " << i.problem << "\n";

    const Profile& p = *l.profile;
    std::string error;
    const auto pid = find_process(wanted_process(p.process_name), error);
    out << "\nProcess " << quote(json(p.process_name)) << ": ";
    if (pid) out << "running, PID " << *pid << "\n";
    else out << (error.empty() ? "not running now (a run would wait for it)\n" : "the process table: " + error + "\n");
    const WindowFound window = find_window(p.window_title, pid);
    out << "Window: ";
    if (window.rect) out << "found by its " << window.route << " at " << rect_text(*window.rect) << "\n";
    else out << "not found (neither the title nor the process id gives one)\n";
    for (const auto& line : log.take()) out << "  the program logs: " << line << "\n";

    Desktop desktop;
    desktop.screen = platform::capture_screen(desktop.screen_error);
    std::vector<Mark> marks;
    bool every = true;
    out << "\nTargets:\n";
    for (int i = 0; i < 3; ++i) {
        const TargetReport t = resolve_target(i, p, window.rect, l.folder, desktop);
        every = every && t.resolved;
        out << "  " << i + 1 << " " << t.name << ": " << t.how;
        if (t.image) {
            if (t.box) out << "; best match at " << rect_text(*t.box) << ", score " << fixed(t.score, 3) << " against "
                           << fixed(t.confidence, 2);
            out << "; search " << fixed(t.search_ms, 0) << " ms";
        }
        if (t.resolved) out << "; click at " << point_text(*t.point) << "\n";
        else out << "; does not resolve: " << t.problem << "\n";
        Mark m;
        m.label = std::to_string(i + 1) + " " + t.name + (t.image ? " " + fixed(t.score, 2) : "");
        m.ok = t.resolved;
        m.point = t.point;
        m.box = t.box;
        marks.push_back(m);
    }
    for (const auto& line : log.take()) out << "  the program logs: " << line << "\n";
    if (!desktop.screen) {
        out << "\nNo picture: the screen could not be captured: " << desktop.screen_error << "\n";
        return every ? other_error : not_resolved;
    }
    const WindowRect area = picture_area(*desktop.screen, window.rect, marks);
    if (!write_picture(picture, *desktop.screen, area, window.rect, marks, error)) {
        out << "\nNo picture: " << error << "\n";
        return other_error;
    }
    out << "\nPicture: " << path_text(picture) << " (screen area " << rect_text(area) << ")\n";
    out << (every ? "All three targets resolve.\n" : "Not every target resolves: a run would stop there.\n");
    return every ? all_resolved : not_resolved;
}

// The profile's window (or the one titled `title`), with the capture it lies on.
std::optional<int> window_and_screen(const std::optional<std::string>& title, LogTap& log, Loaded& l,
                                     WindowRect& rect, platform::ScreenImage& screen) {
    std::optional<platform::ProcessId> pid;
    std::string wanted;
    if (title) {
        wanted = *title;
    } else {
        if (auto status = load(own_folder() / CONFIG_NAME, std::nullopt, log, std::cout, l, false)) return *status;
        wanted = l.profile->window_title;
        std::string error;
        pid = find_process(wanted_process(l.profile->process_name), error);
    }
    const WindowFound w = find_window(wanted, pid);
    if (!w.rect) {
        std::cout << "No window " << quote(json(wanted)) << " was found.\n";
        return other_error;
    }
    rect = *w.rect;
    std::string error;
    auto shot = platform::capture_screen(error);
    if (!shot) {
        std::cout << "The screen could not be captured: " << error << "\n";
        return other_error;
    }
    screen = std::move(*shot);
    return std::nullopt;
}

int shot(const Args& a) {
    if (a.positional.size() != 1) {
        std::cerr << shot_help;
        return other_error;
    }
    std::optional<std::string> title;
    if (a.options.count("--window")) title = a.options.at("--window");
    LogTap log;
    Loaded l;
    WindowRect rect;
    platform::ScreenImage screen;
    if (auto status = window_and_screen(title, log, l, rect, screen)) return *status;
    const fs::path file = path_from_text(a.positional[0]);
    std::string error;
    if (!write_png(file, screen, rect, error)) {
        std::cout << "The picture could not be written: " << error << "\n";
        return other_error;
    }
    std::cout << "Saved the window at " << rect_text(rect) << " as " << path_text(file) << "\n";
    return all_resolved;
}

int cut(const Args& a) {
    if (a.positional.size() != 5) {
        std::cerr << cut_help;
        return other_error;
    }
    const std::string name = a.positional[0];
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..") {
        std::cout << "NAME must be a plain file name: " << quote(json(name)) << "\n";
        return other_error;
    }
    int v[4];
    for (int i = 0; i < 4; ++i) {
        std::size_t used = 0;
        try {
            v[i] = std::stoi(a.positional[i + 1], &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != a.positional[i + 1].size() || (i >= 2 && v[i] <= 0)) {
            std::cout << "X and Y must be whole numbers, WIDTH and HEIGHT above 0: " << a.positional[i + 1] << "\n";
            return other_error;
        }
    }
    LogTap log;
    Loaded l;
    WindowRect window;
    platform::ScreenImage screen;
    if (auto status = window_and_screen(std::nullopt, log, l, window, screen)) return *status;
    const WindowRect area{window.left + v[0], window.top + v[1], v[2], v[3]};
    if (area.left < screen.origin_x || area.top < screen.origin_y ||
        area.left + area.width > screen.origin_x + screen.width || area.top + area.height > screen.origin_y + screen.height) {
        std::cout << "The area " << rect_text(area) << " is not all on the screen.\n";
        return other_error;
    }
    const fs::path images = own_folder() / "images";
    std::error_code ec;
    fs::create_directories(images, ec);
    const fs::path file = images / path_from_text(name + ".png");
    std::string error;
    if (!write_png(file, screen, area, error)) {
        std::cout << "The template could not be written: " << error << "\n";
        return other_error;
    }
    std::cout << "Saved " << rect_text(area) << " as " << path_text(file) << "\n";
    const std::string value = quote(json("images/" + name + ".png"));
    const std::string key = name == "icon" ? "icon_image" : name == "status" ? "status_image"
                            : name == "save_button" || name == "save" ? "save_button_image" : "";
    if (!key.empty()) std::cout << "For config.json: \"" << key << "\": " << value << "\n";
    else std::cout << "For config.json, as icon_image, status_image or save_button_image: " << value << "\n";
    double confidence = 0.8;
    try {
        confidence = to_confidence(l.profile->image_confidence);
    } catch (const RunError&) {
    }
    const ImageMatch m = match_image(file, confidence, screen);
    if (!m.error.empty()) {
        std::cout << "Checked: " << m.error << "\n";
        return other_error;
    }
    const bool there = m.found && m.box->left == area.left && m.box->top == area.top;
    std::cout << "Checked at confidence " << fixed(confidence, 2) << ": "
              << (there ? "found where it was cut"
                  : m.found ? "found at " + rect_text(*m.box) + ", not where it was cut: cut a larger or more distinct area"
                            : "not found (best score " + fixed(m.score, 3) + ")")
              << "\n";
    return there ? all_resolved : not_resolved;
}

int autostart(const Args& a) {
    if (a.positional.size() != 1) {
        std::cerr << autostart_help;
        return other_error;
    }
    const std::string& what = a.positional[0];
#ifdef _WIN32
    const fs::path program = own_folder() / "status_automation.exe";
#else
    const fs::path program = own_folder() / "status_automation";
#endif
    std::string error;
    if (what == "on" || what == "off") {
        const auto state = platform::read_autostart(error);
        // Only an entry this tool wrote is replaced or removed: another program's stays as it is.
        if (state && state->present && !state->ours) {
            error = "an entry of that name that this tool did not write is there, and is left alone: " + state->where;
        } else if (state && what == "on") {
            std::error_code ec;
            if (!fs::exists(program, ec)) std::cout << "Note: " << path_text(program) << " is not there (yet).\n";
            if (platform::write_autostart(program, error)) {
                std::cout << "Autostart is on: " << path_text(program) << " starts at every log-in.\n";
                return 0;
            }
        } else if (state && (!state->present || platform::remove_autostart(error))) {
            std::cout << "Autostart is off.\n";
            return 0;
        }
        std::cout << "Autostart could not be turned " << what << ": " << error << "\n";
        return other_error;
    }
    if (what != "status") {
        std::cerr << autostart_help;
        return other_error;
    }
    const auto state = platform::read_autostart(error);
    if (!state) {
        std::cout << "Autostart cannot be read: " << error << "\n";
        return other_error;
    }
    if (!state->present) {
        std::cout << "Autostart is off (" << state->where << ").\n";
        return 0;
    }
    std::cout << "Autostart is on (" << state->where << "): starts "
              << (state->program ? path_text(*state->program) : std::string("something this tool cannot read")) << "\n";
    if (!state->ours) std::cout << "It was not written by this tool; 'off' leaves it alone.\n";
    if (state->program && state->program->parent_path() != own_folder())
        std::cout << "Warning: that is not this tool's folder (" << path_text(own_folder())
                  << "): the program was moved or copied. Run 'autostart on' from the folder to use.\n";
    return 0;
}

int run(const std::vector<std::string>& words) {
    if (!words.empty() && words[0] == "--version") {
        std::cout << "status_automation_setup " SA_VERSION "\n";
        return 0;
    }
    if (words.empty() || words[0] == "--help" || words[0] == "-h") {
        (words.empty() ? std::cerr : std::cout) << usage_text;
        return words.empty() ? other_error : 0;
    }
    const std::string command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    std::string error;
    const std::map<std::string, std::pair<std::set<std::string>, const char*>> commands = {
        {"check", {{"--config", "--profile", "--picture"}, check_help}},
        {"shot", {{"--window"}, shot_help}},
        {"cut", {{}, cut_help}},
        {"autostart", {{}, autostart_help}},
        {"schema", {{}, "usage: status_automation_setup schema\n\nPrints config.schema.json, the JSON Schema of config.json.\n"}},
    };
    const auto it = commands.find(command);
    if (it == commands.end()) {
        std::cerr << "unknown command " << command << "\n\n" << usage_text;
        return other_error;
    }
    const auto args = parse(rest, it->second.first, error);
    if (!args) {
        std::cerr << error << "\n\n" << it->second.second;
        return other_error;
    }
    if (args->help) {
        std::cout << it->second.second;
        return 0;
    }
    platform::prepare_process();
    if (command == "check") return check(*args);
    if (command == "shot") return shot(*args);
    if (command == "cut") return cut(*args);
    if (command == "autostart") return autostart(*args);
    std::cout << schema_text();
    return 0;
}

int guarded(const std::vector<std::string>& words) {
    try {
        return run(words);
    } catch (const std::exception& e) {
        std::cout << "Error: " << e.what() << "\n";
        return other_error;
    }
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    // Cyrillic titles and paths arrive as UTF-16 and are printed as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string w(n > 0 ? n - 1 : 0, '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, w.data(), n, nullptr, nullptr);
        words.push_back(std::move(w));
    }
    return guarded(words);
}
#else
int main(int argc, char** argv) { return guarded(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
