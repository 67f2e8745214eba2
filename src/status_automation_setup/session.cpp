/*
 * Turns a command's words into options, settles which profile and window the command works on, and
 * formats values for its report. load reads the configuration and chooses a profile from the
 * machine's network prefixes; window_and_screen builds on it, finds the window, captures the
 * screen and refuses a window that a picture could not show. Both explain a failure on the report
 * stream and return a Step with no value and the exit status to end with, so a caller needs only
 * to pass that status on. Outside text goes through shown or quote_text before it is printed.
 */
#include "status_automation_setup/session.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/error.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "config/values.hpp"
#include "desktop/process_wait.hpp"
#include "platform/self_path.hpp"
#include "status_automation_setup/inspect.hpp"

namespace sa::setup {

namespace fs = std::filesystem;

// One pass from left to right, stopping at the first error. Help is just recorded, so an unknown
// option after it still fails. A word with a single dash, such as -5, is positional, which lets a
// command take negative numbers.
std::optional<Args> parse_args(const std::vector<std::string>& words, const std::set<std::string>& known,
                               std::string& error) {
    Args a;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--help" || w == "-h") {
            a.help = true;
        } else if (w.rfind("--", 0) == 0) {
            // Comes before the flag test, so a flag too must be listed in `known` by the command
            // that takes it.
            if (!known.count(w)) {
                error = "unknown option " + w;
                return std::nullopt;
            }
            if (FLAG_OPTIONS.count(w)) {
                // Indexing the map creates the entry with an empty value; its presence is what
                // counts.
                a.options[w];
                continue;
            }
            if (i + 1 >= words.size()) {
                error = w + " needs a value";
                return std::nullopt;
            }
            // The next word is taken whatever it looks like: after --window, even --look becomes
            // the value. When an option is repeated, the last value stays.
            a.options[w] = words[++i];
        } else {
            a.positional.push_back(w);
        }
    }
    return a;
}

fs::path own_folder() {
    // Failure is thrown, not returned, so callers can join the folder to a name directly.
    std::string error;
    const auto exe = platform::executable_path(error);
    if (!exe) throw RunError("the tool's own path: " + error);
    return exe->parent_path();
}

std::string rect_text(const WindowRect& r) {
    return std::to_string(r.left) + ", " + std::to_string(r.top) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

std::string rects_text(const std::vector<WindowRect>& rects) {
    std::string text;
    for (const WindowRect& r : rects) text += (text.empty() ? "" : "; ") + rect_text(r);
    return text.empty() ? "none" : text;
}

// Made valid UTF-8 first, so that the escaping works on whole characters.
std::string shown(std::string_view text) { return escape_controls(to_valid_utf8(text)); }

// The escaping runs last, over the quoted text, so it also covers characters that the quoting left
// as they were.
std::string quote_text(std::string_view text) { return escape_controls(quote(json(to_valid_utf8(text)))); }

std::string safe_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // Without a further line end, find gives npos and min turns it into the text's end. at
        // then moves past the size and the loop ends, so "a\n" yields one line and no extra empty
        // one.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        out += shown(text.substr(at, end - at));
        if (end < text.size()) out += '\n';
        at = end + 1;
    }
    return out;
}

std::string would_log(std::string_view level, std::string_view text, std::size_t indent) {
    return std::string(indent, ' ') + "the program would log: [" + std::string(level) + "] " + shown(text) + "\n";
}

// Starts with the whole rectangle and subtracts one monitor after another from what is left. With
// r at 0, 0 100x100 and a monitor at 0, 0 60x100, the piece 60, 0 40x100 remains. Monitors that
// overlap do no harm, as the second finds that part already gone; with no monitors, r itself comes
// back.
std::vector<WindowRect> off_monitors(const WindowRect& r, const std::vector<WindowRect>& monitors) {
    using wide = std::int64_t;
    std::vector<WindowRect> left = {r};
    for (const WindowRect& m : monitors) {
        std::vector<WindowRect> next;
        for (const WindowRect& p : left) {
            // The overlap of piece and monitor, right and bottom edges exclusive. It is reckoned
            // in 64 bits because a position plus a size can pass the int limit.
            const wide top = std::max<wide>(p.top, m.top),
                       bottom = std::min(wide(p.top) + p.height, wide(m.top) + m.height);
            const wide l = std::max<wide>(p.left, m.left),
                       rt = std::min(wide(p.left) + p.width, wide(m.left) + m.width);
            // Edges that merely touch share no pixel, so the piece is kept whole.
            if (top >= bottom || l >= rt) {
                next.push_back(p);
                continue;
            }
            // What lies above, below, then left and right of the monitor, in the band it covers.
            if (top > p.top) next.push_back({p.left, p.top, p.width, int(top - p.top)});
            if (bottom < wide(p.top) + p.height)
                next.push_back({p.left, int(bottom), p.width, int(wide(p.top) + p.height - bottom)});
            if (l > p.left) next.push_back({p.left, int(top), int(l - p.left), int(bottom - top)});
            if (rt < wide(p.left) + p.width)
                next.push_back({int(rt), int(top), int(wide(p.left) + p.width - rt), int(bottom - top)});
        }
        left = std::move(next);
    }
    return left;
}

bool on_screen(const platform::ScreenImage& screen, const WindowRect& r) {
    using wide = std::int64_t;
    // The far edges are exclusive, so a window may end exactly at the screen's edge: left 1820 and
    // width 100 fit a screen of 1920 from 0. An empty rectangle is refused.
    return r.width > 0 && r.height > 0 && r.left >= screen.origin_x && r.top >= screen.origin_y &&
           wide(r.left) + r.width <= wide(screen.origin_x) + screen.width &&
           wide(r.top) + r.height <= wide(screen.origin_y) + screen.height;
}

namespace {

// Every pixel of the area (on the screen) has the first one's colour.
bool one_colour(const platform::ScreenImage& screen, const WindowRect& r) {
    const auto at = [&](int x, int y) {
        // Four bytes a pixel, row after row: on a screen 1920 wide with its origin at 0, pixel (2,
        // 1) starts at (1920 + 2) * 4 = 7688. There is no bounds check, so on_screen must have
        // passed first.
        return &screen.bgra[(std::size_t(y - screen.origin_y) * screen.width + std::size_t(x - screen.origin_x)) * 4];
    };
    const std::uint8_t* first = at(r.left, r.top);
    for (int y = r.top; y < r.top + r.height; ++y)
        for (int x = r.left; x < r.left + r.width; ++x) {
            const std::uint8_t* p = at(x, y);
            // The fourth byte is left out of the comparison.
            if (p[0] != first[0] || p[1] != first[1] || p[2] != first[2]) return false;
        }
    return true;
}

}  // namespace

std::string point_text(const ScreenPoint& p) {
    // Rounded as write_picture rounds its points, so the text and the drawn cross agree.
    return "(" + std::to_string(std::lround(p.x)) + ", " + std::to_string(std::lround(p.y)) + ")";
}

std::string fixed(double v, int digits) {
    char text[32];
    // snprintf cuts the text at 31 characters rather than run past the buffer.
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

Step<Loaded> load(const fs::path& config_path, const std::optional<std::string>& only, std::ostream& out,
                  bool verbose) {
    std::string error;
    auto config = read_config(config_path, error);
    if (!config) {
        out << "Configuration: " << shown(error) << "\n";
        return {std::nullopt, unusable_config};
    }
    Loaded l;
    l.config = std::move(*config);
    l.folder = config_path.parent_path();
    if (verbose) out << "Configuration: " << shown(path_text(config_path)) << "\n";
    std::string prefix_error;
    // An error here does not end the step: the choice is made with the prefixes that were
    // obtained, and the error is shown in the verbose report.
    const auto prefixes = machine_prefixes(prefix_error);
    if (verbose) {
        out << "Network prefixes of this machine:";
        for (const auto& p : prefixes) out << " " << p;
        if (prefixes.empty()) out << " none";
        out << "\n";
        if (!prefix_error.empty()) out << "  (the interface listing stopped early: " << shown(prefix_error) << ")\n";
    }
    // "default" is let through without a block of that name and left to choose_profile.
    if (only && *only != "default" && !l.config.contains(*only)) {
        out << "There is no block " << quote_text(*only) << " in the configuration.\n";
        return {std::nullopt, unusable_config};
    }
    l.choice = choose_profile(l.config, prefixes, only);
    const ProfileChoice& c = l.choice;
    if (verbose) {
        out << "\nBlocks, in file order:\n";
        for (const BlockReport& b : c.blocks) {
            out << "  " << shown(b.key) << ": ";
            if (b.is_default) out << "used when no network key gives a profile";
            else out << (b.matches ? "matches this machine" : "does not match this machine");
            // A verdict is printed just for blocks that were considered, and for none when the
            // choice ended in a fatal error.
            if (b.considered && c.fatal.empty()) out << (b.profile ? ", accepted" : ", rejected");
            out << "\n";
            if (!b.rejected.empty()) out << "      the program logs: [ERROR] " << shown(b.rejected) << "\n";
        }
    }
    // Tested before `chosen`, so that a fatal error is reported as such and not as a lack of
    // matching blocks.
    if (!c.fatal.empty()) {
        out << "\nThe program would stop with an error:\n"
            << would_log("ERROR", "Непредвиденная ошибка: " + c.fatal, 2);
        return {std::nullopt, unusable_config};
    }
    if (c.chosen < 0) {
        out << "\nNo block gives a profile" << (only ? " for " + shown(*only) : " on this machine")
            << ": the program would log that no mask matches and exit without doing anything.\n";
        return {std::nullopt, not_resolved};
    }
    // `c` refers into `l`, so it must not be used once `l` has been moved from. A choice got this
    // far has chosen >= 0, which Loaded::profile() relies on.
    return {std::move(l), all_resolved};
}

// With a title, no configuration is read: `loaded` stays empty and the search is not tied to a
// process. Without one, the title and process name come from the profile in the tool's own folder.
// The tests then run in a fixed order, and the first that fails ends the step.
Step<WindowShot> window_and_screen(const std::optional<std::string>& title, const Desktop& desktop, std::ostream& out) {
    WindowShot shot;
    std::optional<platform::ProcessId> pid;
    std::string wanted;
    if (title) {
        wanted = *title;
    } else {
        Step<Loaded> loaded = load(own_folder() / CONFIG_NAME, std::nullopt, out, false);
        if (!loaded.value) return {std::nullopt, loaded.status};
        shot.loaded = std::move(loaded.value);
        wanted = shot.loaded->profile().window_title;
        std::string error;
        pid = find_process(wanted_process(shot.loaded->profile().process_name), error);
    }
    const WindowFound w = find_window(wanted, pid);
    if (!w.rect) {
        out << "No window " << quote_text(wanted) << " was found.\n";
        return {std::nullopt, other_error};
    }
    shot.rect = *w.rect;
    std::string error;
    auto screen = desktop.capture(error);
    if (!screen) {
        out << "The screen could not be captured: " << shown(error) << "\n";
        return {std::nullopt, other_error};
    }
    shot.screen = std::move(*screen);
    const platform::ScreenImage& s = shot.screen;
    // Must precede one_colour, which indexes the capture by this rectangle unchecked.
    if (!on_screen(s, shot.rect)) {
        out << "The window at " << rect_text(shot.rect) << " is not all on the screen ("
            << rect_text({s.origin_x, s.origin_y, s.width, s.height})
            << "): a picture of it would not start at its corner. Move it wholly onto the screen.\n";
        return {std::nullopt, other_error};
    }
    // The screen of X can be larger than its monitors show: a part on none of them is black in
    // the picture, never the window.
    const platform::Monitors m = desktop.monitors ? desktop.monitors() : platform::Monitors{};
    // Failing to list the monitors does not stop the command; it merely drops this one test.
    if (!m.ok) {
        out << "Monitors: not known (" << shown(m.error) << "): the window is checked against the screen only.\n";
    } else if (const auto off = off_monitors(shot.rect, m.monitors); !off.empty()) {
        out << "The window at " << rect_text(shot.rect) << " is not all on the monitors (" << rects_text(m.monitors)
            << "): " << rects_text(off) << (off.size() == 1 ? " lies" : " lie")
            << " on none of them, and would show black in a picture. Move it wholly onto the monitors.\n";
        return {std::nullopt, other_error};
    }
    if (one_colour(s, shot.rect)) {
        out << "The window's area " << rect_text(shot.rect)
            << " of the screen is all one colour: the window is minimised or not shown. Bring it up first.\n";
        return {std::nullopt, other_error};
    }
    return {std::move(shot), all_resolved};
}

}  // namespace sa::setup
