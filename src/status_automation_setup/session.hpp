// What the commands share: the tool's folder, the configuration as the program would take it,
// the messenger's window with the capture it lies on, and the texts of the report.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/geometry.hpp"
#include "config/config.hpp"
#include "platform/capture.hpp"
#include "screen/desktop.hpp"

namespace sa::setup {

inline constexpr int all_resolved = 0, unusable_config = 1, other_error = 2, not_resolved = 3;

// Options that take no value: present or not (their value is empty).
inline const std::set<std::string> FLAG_OPTIONS = {"--look"};

// A command's words: options take one value each, but for FLAG_OPTIONS; anything else is positional.
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    bool help = false;
};
std::optional<Args> parse_args(const std::vector<std::string>& words, const std::set<std::string>& known,
                               std::string& error);

std::filesystem::path own_folder();

std::string rect_text(const WindowRect& r);
// Rectangles joined by "; ", or "none".
std::string rects_text(const std::vector<WindowRect>& rects);

// Text from outside the tool (a control's name, a window's title, a path, a configured key) as
// the report shows it: valid UTF-8, its controls, C1 controls, bidirectional marks and line
// separators escaped as the log escapes them, so that it can neither drive a terminal nor
// reorder or split a line. `quote_text` is the same inside JSON's quotes.
std::string shown(std::string_view text);
std::string quote_text(std::string_view text);

// Every line of the report made safe for a terminal as `shown` makes a value, its line ends kept.
std::string safe_lines(std::string_view text);

// A line the program would write to its log, on a line of its own: its words stay the
// program's, the report's are English. "<indent>the program would log: [LEVEL] text\n".
std::string would_log(std::string_view level, std::string_view text, std::size_t indent);

// The parts of `r` that lie on none of the monitors, as few rectangles; empty when it is all on them.
std::vector<WindowRect> off_monitors(const WindowRect& r, const std::vector<WindowRect>& monitors);

// The rectangle lies wholly on the captured screen (in 64 bits: no size overflows the test).
bool on_screen(const platform::ScreenImage& screen, const WindowRect& r);
std::string point_text(const ScreenPoint& p);
std::string fixed(double v, int digits);

// The configuration read and the profile chosen as the program does.
struct Loaded {
    json config;
    std::filesystem::path folder;  // image paths are taken from it
    ProfileChoice choice;          // a profile was chosen
    const Profile& profile() const { return *choice.chosen_block()->profile; }
    const std::string& key() const { return choice.chosen_block()->key; }
};

// What a step of a command came to: its value to go on with, or the exit status to end with.
template <class T>
struct Step {
    std::optional<T> value;
    int status = other_error;
};

// Reads and chooses as the program does; `verbose` prints the part of the report that concerns
// the file (prefixes, blocks) as it goes.
Step<Loaded> load(const std::filesystem::path& config_path, const std::optional<std::string>& only, std::ostream& out,
                  bool verbose);

// The profile's window (or the one titled `title`), with the capture it lies on. A window not
// wholly on the screen, or whose area of it is all one colour (minimised, not shown), is
// refused with the reason: its picture would not start at its corner or show it.
struct WindowShot {
    std::optional<Loaded> loaded;  // when the window came from the profile
    WindowRect rect;
    platform::ScreenImage screen;
};
Step<WindowShot> window_and_screen(const std::optional<std::string>& title, const Desktop& desktop, std::ostream& out);

// The image key of TARGET_KEYS that a template cut as NAME serves: NAME is that key without
// "_image" (icon, status, save_button) or the target's own name (icon, field, save); else none.
std::optional<std::string> image_key_for(const std::string& name);

// The commands. Each prints its report on `out` and returns its exit status.
int check(const Args& a, const Desktop& desktop, std::ostream& out);
int shot(const Args& a, const Desktop& desktop, std::ostream& out);
int cut(const Args& a, const Desktop& desktop, std::ostream& out);
int autostart(const Args& a, std::ostream& out);
int launcher(const Args& a, std::ostream& out);
int tree(const Args& a, const Desktop& desktop, std::ostream& out);

// The whole tool, given its words after the program name.
int run_tool(const std::vector<std::string>& words, const Desktop& desktop, std::ostream& out);

}  // namespace sa::setup
