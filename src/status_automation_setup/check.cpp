// `check`: what a run would do on this desktop, as text and as a picture.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/paths.hpp"
#include "config/values.hpp"
#include "desktop/process_wait.hpp"
#include "platform/input.hpp"
#include "platform/system.hpp"
#include "status_automation_setup/inspect.hpp"
#include "status_automation_setup/known_keys.hpp"
#include "status_automation_setup/picture.hpp"
#include "status_automation_setup/session.hpp"

namespace sa::setup {

namespace fs = std::filesystem;

namespace {

// What act_without_input would do with this control; on Wayland, the only way a run has.
std::string without_input(std::size_t index, const platform::AccessibleElement& e, bool wayland) {
    const bool field = index == STATUS_FIELD;
    // The one a run carries out: the first of the known words, else the first.
    std::string action = e.actions.empty() ? "" : e.actions.front();
    const auto known = std::find_if(e.actions.begin(), e.actions.end(), [](const std::string& a) {
        return a == "click" || a == "press" || a == "activate" || a == "Press" || a == "jump" || a == "toggle";
    });
    if (known != e.actions.end()) action = *known;
    if (field ? e.editable : !action.empty()) {
        std::string line = field ? "without input: yes, its text is set through the tree"
                                 : "without input: yes, by its action \"" + action + "\"";
        return wayland ? line + " (in this Wayland session the only way)" : line;
    }
    std::string line = field ? "without input: no, its text cannot be set through the tree"
                             : "without input: no, it has no action in the tree";
    return line + (wayland ? "; in this Wayland session a run cannot do this step"
                   : field ? " (a run types it after a click)"
                           : " (a run clicks it)");
}

const json& member(const json& object, const std::string& key) {
    static const json absent;
    if (!object.is_object()) return absent;
    const auto it = object.find(key);
    return it == object.end() ? absent : *it;
}

// Where the profile's value of `key` comes from, and that value as the file has it.
struct Source {
    std::string where;  // "10.1.1.icon_position", "_app.icon_position", or empty: not set
    const json* value;
};
Source source_of(const json& block, const json& app, const std::string& key, const std::string& block_key) {
    if (is_set(member(block, key))) return {block_key + "." + key, &member(block, key)};
    if (is_set(member(app, key))) return {"_app." + key, &member(app, key)};
    // An unset value in the block gives way to _app's, whatever that is.
    return {{}, &member(app, key)};
}

std::string system_key(const json& app, const std::string& base) {
    const std::string specific = base + "_" + std::string(platform::system_word());
    if (is_set(member(app, specific))) return "_app." + specific;
    return "_app." + base;
}

void print_profile(const Loaded& l, std::ostream& out) {
    const Profile& p = l.profile();
    const json& app = member(l.config, "_app");
    const json& block = member(l.config, l.key());
    out << "\nProfile from " << shown(l.key()) << ":\n";
    auto row = [&](const std::string& name, const std::string& value, const std::string& from) {
        out << "  " << name << " = " << value << "  (" << from << ")\n";
    };
    const std::string key = shown(l.key());
    row("process_name", quote_text(p.process_name), system_key(app, "proc_name"));
    row("window_title", quote_text(p.window_title), system_key(app, "window_title"));
    row("status_message", quote_text(p.status_message),
        block.contains("message") ? key + ".message" : "not set: empty");
    row("startup_delay", std::to_string(p.startup_delay) + " s",
        block.contains("pause") ? key + ".pause" : "not set: 60");
    const Source confidence = source_of(block, app, "image_confidence", key);
    if (confidence.where.empty()) row("image_confidence", "0.8", "not set: 0.8");
    else row("image_confidence", shown(quote(*confidence.value)), confidence.where);
    const std::string quiet_from =
        member(block, "act_without_input").is_null()
            ? (member(app, "act_without_input").is_null() ? "not set: false" : "_app.act_without_input")
            : key + ".act_without_input";
    row("act_without_input", p.act_without_input ? "true" : "false", quiet_from);
    for (const TargetKeys& keys : TARGET_KEYS)
        for (const char* target_key : {keys.accessible, keys.image, keys.position, keys.position_rel}) {
            const Source s = source_of(block, app, target_key, key);
            if (!s.value->is_null()) row(target_key, shown(quote(*s.value)), s.where.empty() ? "not set" : s.where);
        }
}

bool inside(long x, long y, const WindowRect& r) {
    return x >= r.left && y >= r.top && x < std::int64_t(r.left) + r.width && y < std::int64_t(r.top) + r.height;
}

// A point the run's click would refuse (off the screen once rounded), one on no monitor (the part
// of the screen that no monitor shows, below a shorter one, say), or one that leaves the pointer
// in a corner of a monitor or of the screen, where the fail-safe stops the run's next action and
// the next run's. `monitors`: none when they are not known.
void refuse_unclickable(const platform::ScreenImage& screen, const std::optional<std::vector<WindowRect>>& monitors,
                        TargetReport& t) {
    const long x = std::lround(t.point->x), y = std::lround(t.point->y);
    const std::string at = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    const WindowRect whole{screen.origin_x, screen.origin_y, screen.width, screen.height};
    const auto corner_of = [&](const WindowRect& m) {
        return inside(x, y, m) && platform::in_fail_safe_corner(int(x), int(y), m.left, m.top, m.width, m.height);
    };
    const std::vector<WindowRect> none;
    const std::vector<WindowRect>& known = monitors ? *monitors : none;
    const auto corner = std::find_if(known.begin(), known.end(), corner_of);
    if (!inside(x, y, whole)) {
        t.problem = "the click point " + at + " is off the screen (" + rect_text(whole) + ")";
    } else if (monitors &&
               std::none_of(known.begin(), known.end(), [&](const WindowRect& m) { return inside(x, y, m); })) {
        t.problem =
            "the click point " + at + " lies on no monitor (" + rects_text(known) + "): the screen shows nothing there";
        t.off_monitors = true;
    } else if (corner != known.end()) {
        t.problem = "the click point " + at + " is in a corner of the monitor " + rect_text(*corner) +
                    ": the fail-safe would stop the next action there";
    } else if (corner_of(whole)) {
        t.problem =
            "the click point " + at + " is in a corner of the screen: the fail-safe would stop the next action there";
    } else {
        return;
    }
    t.resolved = false;
}

}  // namespace

int check(const Args& a, const Desktop& desktop, std::ostream& out) {
    const fs::path config_path =
        a.options.count("--config") ? path_from_text(a.options.at("--config")) : own_folder() / CONFIG_NAME;
    const fs::path picture =
        a.options.count("--picture") ? path_from_text(a.options.at("--picture")) : fs::path("setup-check.png");
    std::optional<std::string> only;
    if (a.options.count("--profile")) only = a.options.at("--profile");
    const Step<Loaded> loaded = load(config_path, only, out, true);
    if (!loaded.value) return loaded.status;
    const Loaded& l = *loaded.value;
    print_profile(l, out);

    const auto issues = key_issues(l.config);
    out << "\nKeys:" << (issues.empty() ? " every key is known and of the right type\n" : "\n");
    for (const KeyIssue& i : issues)
        out << "  " << shown(i.where) << "." << shown(i.key) << ": " << shown(i.problem) << "\n";

    const Profile& p = l.profile();
    // The run refuses it before it waits for the process.
    const bool pause_usable = p.startup_delay >= 0;
    if (!pause_usable)
        out << "\nPause: " << p.startup_delay
            << " s is negative: a run would stop with an error before it waits for the process.\n";
    std::string error;
    const auto pid = find_process(wanted_process(p.process_name), error);
    out << "\nProcess " << quote_text(p.process_name) << ": ";
    if (pid) out << "running, PID " << *pid << "\n";
    else
        out << (error.empty() ? "not running now (a run would wait for it)\n"
                              : "the process table: " + shown(error) + "\n");
    const WindowFound window = find_window(p.window_title, pid);
    out << "Window: ";
    if (window.rect) out << "found by its " << window.route << " at " << rect_text(*window.rect) << "\n";
    else out << "not found (neither the title nor the process id gives one)\n";
    // A run clicks only where a monitor shows; without them the screen is all there is to check.
    const platform::Monitors listed = desktop.monitors ? desktop.monitors() : platform::Monitors{};
    std::optional<std::vector<WindowRect>> monitors;
    if (listed.ok) monitors = listed.monitors;
    out << "Monitors: "
        << (monitors ? rects_text(*monitors)
                     : "not known (" + shown(listed.error) + "): click points are checked against the screen only")
        << "\n";

    const Capture capture = capture_once(desktop);
    const Tree tree = reach_tree(desktop, p, pid);
    if (std::any_of(p.targets.begin(), p.targets.end(), [](const Target& t) { return t.accessible.set; }))
        out << "Accessibility tree: "
            << (tree.unreachable.empty() ? "reached" : "not reached (each accessible target below says why)") << "\n";
    // Where X cannot reach the window, a run can only act through the tree.
    const bool wayland = (!platform::reach_desktop().reachable && platform::session_is_wayland()) ||
                         (platform::display_runs_under_wayland() && !window.rect);
    if (wayland)
        out << "Session: Wayland, the window out of X's reach: a run acts through the accessibility tree only, "
               "and only where all three targets are found there\n";
    std::vector<Mark> marks;
    bool every = true;
    out << "\nTargets:\n";
    for (std::size_t i = 0; i < TARGET_KEYS.size(); ++i) {
        TargetReport t = resolve_target(i, p, window.rect, l.folder, capture, desktop, tree);
        if (t.resolved && capture.screen) refuse_unclickable(*capture.screen, monitors, t);
        every = every && t.resolved;
        out << "  " << i + 1 << " " << t.name << ": ";
        if (!t.element_problem.empty())
            out << "accessible " << shown(p.targets[i].accessible.configured)
                << " not in the tree now, so a run would fall back to the ";
        out << t.how;
        if (t.image) {
            if (t.box)
                out << "; best match at " << rect_text(*t.box) << ", scale " << fixed(t.scale * 100, 0) << " %, score "
                    << fixed(t.score, 3) << " against " << fixed(t.confidence, 2);
            out << "; search " << fixed(t.search_ms, 0) << " ms";
        }
        if (t.resolved) out << "; click at " << point_text(*t.point) << "\n";
        else out << "; does not resolve: " << shown(t.problem) << "\n";
        if (t.matches > 1)
            out << "     " << t.matches
                << " showing elements match; the first in tree order is used — add \"index\" to "
                << "choose\n";
        for (const auto& [level, line] : t.log_lines) out << would_log(level, line, 5);
        if (t.element) out << "     " << without_input(i, *t.element, wayland) << "\n";
        Mark m;
        m.label = std::to_string(i + 1) + " " + t.name + (t.image ? " " + fixed(t.score, 2) : "") +
                  (t.element ? " " + t.element->role : "");
        m.ok = t.resolved;
        // Off the monitors the picture is black: a cross there would show a click nobody sees.
        if (!t.off_monitors) m.point = t.point;
        m.box = t.box;
        marks.push_back(m);
    }
    if (!tree.hint.empty()) out << "\nAccessibility: " << shown(tree.hint) << "\n";
    if (!capture.screen) {
        out << "\nNo picture: the screen could not be captured: " << shown(capture.error) << "\n";
        return every && pause_usable ? other_error : not_resolved;
    }
    const WindowRect area = picture_area(*capture.screen, window.rect, marks);
    if (!write_picture(picture, *capture.screen, area, window.rect, marks, error)) {
        out << "\nNo picture: " << shown(error) << "\n";
        return other_error;
    }
    out << "\nPicture: " << shown(path_text(picture)) << " (screen area " << rect_text(area) << ")\n";
    out << (every ? "All three targets resolve.\n" : "Not every target resolves: a run would stop there.\n");
    if (!pause_usable) out << "The pause is negative: a run would stop before it waits for the process.\n";
    return every && pause_usable ? all_resolved : not_resolved;
}

}  // namespace sa::setup
