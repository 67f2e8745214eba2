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
    out << "\nProfile from " << l.key() << ":\n";
    auto row = [&](const std::string& name, const std::string& value, const std::string& from) {
        out << "  " << name << " = " << value << "  (" << from << ")\n";
    };
    row("process_name", quote(json(p.process_name)), system_key(app, "proc_name"));
    row("window_title", quote(json(p.window_title)), system_key(app, "window_title"));
    row("status_message", quote(json(p.status_message)),
        block.contains("message") ? l.key() + ".message" : "not set: empty");
    row("startup_delay", std::to_string(p.startup_delay) + " s",
        block.contains("pause") ? l.key() + ".pause" : "not set: 60");
    const Source confidence = source_of(block, app, "image_confidence", l.key());
    if (confidence.where.empty()) row("image_confidence", "0.8", "not set: 0.8");
    else row("image_confidence", quote(*confidence.value), confidence.where);
    const std::string quiet_from =
        member(block, "act_without_input").is_null()
            ? (member(app, "act_without_input").is_null() ? "not set: false" : "_app.act_without_input")
            : l.key() + ".act_without_input";
    row("act_without_input", p.act_without_input ? "true" : "false", quiet_from);
    for (const TargetKeys& keys : TARGET_KEYS)
        for (const char* key : {keys.accessible, keys.image, keys.position, keys.position_rel}) {
            const Source s = source_of(block, app, key, l.key());
            if (!s.value->is_null()) row(key, quote(*s.value), s.where.empty() ? "not set" : s.where);
        }
}

// A point the run's click would refuse (off the screen once rounded), or one that leaves the
// pointer in a corner, where the fail-safe stops the run's next action and the next run's.
void refuse_unclickable(const platform::ScreenImage& screen, TargetReport& t) {
    const long x = std::lround(t.point->x), y = std::lround(t.point->y);
    const std::string at = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    if (x < screen.origin_x || y < screen.origin_y || x >= std::int64_t(screen.origin_x) + screen.width ||
        y >= std::int64_t(screen.origin_y) + screen.height) {
        t.problem = "the click point " + at + " is off the screen (" +
                    rect_text({screen.origin_x, screen.origin_y, screen.width, screen.height}) + ")";
    } else if (platform::in_fail_safe_corner(int(x), int(y), screen.origin_x, screen.origin_y, screen.width,
                                             screen.height)) {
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
    for (const KeyIssue& i : issues) out << "  " << i.where << "." << i.key << ": " << i.problem << "\n";

    const Profile& p = l.profile();
    // The run refuses it before it waits for the process.
    const bool pause_usable = p.startup_delay >= 0;
    if (!pause_usable)
        out << "\nPause: " << p.startup_delay
            << " s is negative: a run would stop with an error before it waits for the process.\n";
    std::string error;
    const auto pid = find_process(wanted_process(p.process_name), error);
    out << "\nProcess " << quote(json(p.process_name)) << ": ";
    if (pid) out << "running, PID " << *pid << "\n";
    else out << (error.empty() ? "not running now (a run would wait for it)\n" : "the process table: " + error + "\n");
    const WindowFound window = find_window(p.window_title, pid);
    out << "Window: ";
    if (window.rect) out << "found by its " << window.route << " at " << rect_text(*window.rect) << "\n";
    else out << "not found (neither the title nor the process id gives one)\n";

    const Capture capture = capture_once(desktop);
    const Tree tree = reach_tree(desktop, p, pid);
    if (std::any_of(p.targets.begin(), p.targets.end(), [](const Target& t) { return t.accessible.set; }))
        out << "Accessibility tree: " << (tree.unreachable.empty() ? "reached" : "not reached: " + tree.unreachable)
            << "\n";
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
        if (t.resolved && capture.screen) refuse_unclickable(*capture.screen, t);
        every = every && t.resolved;
        out << "  " << i + 1 << " " << t.name << ": ";
        if (!t.element_problem.empty())
            out << "accessible " << p.targets[i].accessible.configured << " not in the tree now (" << t.element_problem
                << "), so a run would fall back to the ";
        out << t.how;
        if (t.image) {
            if (t.box)
                out << "; best match at " << rect_text(*t.box) << ", scale " << fixed(t.scale * 100, 0) << " %, score "
                    << fixed(t.score, 3) << " against " << fixed(t.confidence, 2);
            out << "; search " << fixed(t.search_ms, 0) << " ms";
        }
        if (t.resolved) out << "; click at " << point_text(*t.point) << "\n";
        else out << "; does not resolve: " << t.problem << "\n";
        if (t.element) out << "     " << without_input(i, *t.element, wayland) << "\n";
        Mark m;
        m.label = std::to_string(i + 1) + " " + t.name + (t.image ? " " + fixed(t.score, 2) : "") +
                  (t.element ? " " + t.element->role : "");
        m.ok = t.resolved;
        m.point = t.point;
        m.box = t.box;
        marks.push_back(m);
    }
    if (!tree.hint.empty()) out << "\nAccessibility: " << tree.hint << "\n";
    if (!capture.screen) {
        out << "\nNo picture: the screen could not be captured: " << capture.error << "\n";
        return every && pause_usable ? other_error : not_resolved;
    }
    const WindowRect area = picture_area(*capture.screen, window.rect, marks);
    if (!write_picture(picture, *capture.screen, area, window.rect, marks, error)) {
        out << "\nNo picture: " << error << "\n";
        return other_error;
    }
    out << "\nPicture: " << path_text(picture) << " (screen area " << rect_text(area) << ")\n";
    out << (every ? "All three targets resolve.\n" : "Not every target resolves: a run would stop there.\n");
    if (!pause_usable) out << "The pause is negative: a run would stop before it waits for the process.\n";
    return every && pause_usable ? all_resolved : not_resolved;
}

}  // namespace sa::setup
