// `check`: what a run would do on this desktop, as text and as a picture.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "common/paths.hpp"
#include "common/waits.hpp"
#include "config/values.hpp"
#include "desktop/process_wait.hpp"
#include "platform/input.hpp"
#include "platform/system.hpp"
#include "platform/text_case.hpp"
#include "screen/accessible_search.hpp"
#include "status/status.hpp"
#include "status_automation_setup/inspect.hpp"
#include "status_automation_setup/known_keys.hpp"
#include "status_automation_setup/picture.hpp"
#include "status_automation_setup/session.hpp"

namespace sa::setup {

namespace fs = std::filesystem;

namespace {

// The action a run carries out on the control: the first of the known words, else the first.
std::string run_action(const platform::AccessibleElement& e) {
    const auto known = std::find_if(e.actions.begin(), e.actions.end(), [](const std::string& a) {
        return a == "click" || a == "press" || a == "activate" || a == "Press" || a == "jump" || a == "toggle";
    });
    if (known != e.actions.end()) return *known;
    return e.actions.empty() ? "" : e.actions.front();
}

// What act_without_input would do with this control; on Wayland, the only way a run has.
std::string without_input(std::size_t index, const platform::AccessibleElement& e, bool wayland) {
    const bool field = index == STATUS_FIELD;
    const std::string action = run_action(e);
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

// Why the run's checks before a click would refuse this one, or empty: the run's own checks,
// asked of the same desktop, in the report's words.
std::string click_refusal(const Desktop& d, const Profile& p, std::optional<platform::ProcessId> pid, ScreenPoint at,
                          const platform::AccessibleElement* e) {
    const ClickObstacle o = click_obstacle(d, p.window_title, pid, at.x, at.y, e);
    using Kind = ClickObstacle::Kind;
    switch (o.kind) {
        case Kind::none: return {};
        case Kind::gone: return "the messenger has ended";
        case Kind::monitors_unknown: return "the monitors cannot be listed: " + o.error;
        case Kind::no_monitor: return "the point lies on no monitor";
        case Kind::outside_window:
            return "the control lies outside its window " + quote_text(e->window_name) + " (scrolled or hidden)";
        case Kind::window_unknown: return "the desktop cannot say which window is there: " + o.error;
        case Kind::background: return "there is no window there, only the desktop's background";
        case Kind::other_program:
            return "the window on top there is " + quote_text(o.window.title) +
                   (o.window.pid != 0 ? " (PID " + std::to_string(o.window.pid) + ")" : "") + ", not the messenger's";
        case Kind::other_window:
            return "another window of the messenger is on top there: " + quote_text(o.window.title) + ", not " +
                   quote_text(e->window_name);
        case Kind::other_element: return "another element is at that point: " + o.other;
    }
    return {};
}

// What pressing the icon came to, as the report's line says it.
struct Pressed {
    bool done = false;
    std::string step;
};

// The icon pressed as a run presses it: by its action where the run acts through the tree, else
// (or when the action fails) clicked where the run's checks let it, the window in front first.
Pressed press_icon(const TargetReport& icon, const Profile& p, std::optional<platform::ProcessId> pid, bool wayland,
                   const Desktop& d) {
    const platform::AccessibleElement* e = icon.element ? &*icon.element : nullptr;
    std::string before;
    if (e && (p.act_without_input || wayland)) {
        std::string error = "it has no action";
        if (!e->actions.empty() && d.element_act(e->handle, error))
            return {true, "pressed the icon by its action \"" + run_action(*e) +
                              "\" to open the status editor, as a run would (" +
                              (wayland ? "the only way in this Wayland session" : "act_without_input") + ")"};
        if (wayland)
            return {false, "did not press the icon: its action failed (" + error +
                               "), and in this Wayland session a run has no other way"};
        before = "the icon's action failed (" + error + "), so, as a run does, ";
    } else if (wayland) {
        return {false, "did not press the icon: in this Wayland session a run presses it only through the tree"};
    }
    const std::string at = point_text(*icon.point);
    if (!d.focus_window(p.window_title, pid))
        return {false, before + "did not press the icon at " + at +
                           ": the window could not be brought to the front, as a run brings it before a click"};
    d.sleep(SETTLE_WAIT);
    if (const std::string why = click_refusal(d, p, pid, *icon.point, e); !why.empty())
        return {false, before + "did not press the icon at " + at + ", as a run would not: " + why};
    const platform::InputResult clicked = d.click(icon.point->x, icon.point->y);
    if (!clicked.ok) return {false, before + "did not press the icon at " + at + ": " + clicked.error};
    return {true, before + "pressed the icon at " + at + " to open the status editor, as a run would"};
}

// The names of the buttons that close an editor without saving it.
bool closes_without_saving(const std::string& name) {
    const std::string n = platform::to_lower(name);
    return n == "cancel" || n == "close" || n == "отмена" || n == "закрыть";
}

// Why Escape may not go to the editor now, or empty. A run sends keys only while a window of the
// messenger has the keyboard, and Escape goes only to the editor that opened (`editor`, when it
// is a window other than the icon's, `main`): in the messenger's main window it may leave a chat.
std::string escape_refusal(const Desktop& d, const Profile& p, std::optional<platform::ProcessId> pid,
                           const std::string& editor, const std::string& main) {
    if (!d.keyboard_focus) return "the desktop cannot say which window has the keyboard";
    const platform::KeyboardFocus k = d.keyboard_focus();
    if (!k.ok) return "the desktop cannot say which window has the keyboard: " + k.error;
    if (!k.window.any) return "no window has the keyboard";
    if (!is_messenger_window(k.window, p.window_title, pid))
        return "the keyboard is with " + quote_text(k.window.title) +
               (k.window.pid != 0 ? " (PID " + std::to_string(k.window.pid) + ")" : "") + ", not the messenger";
    if (!k.agrees) {
        // The desktop's own reason is the program's words: quoted as the line a run would log.
        std::string line = "the desktop is not sure which window has the keyboard, and a run sends no keys then\n" +
                           would_log("ERROR", "Клавиши не отправлены: " + k.why, 4);
        line.pop_back();
        return line;
    }
    if (!editor.empty() && editor != main && k.window.title != editor)
        return "the keyboard is with the messenger's window " + quote_text(k.window.title) + ", not its editor " +
               quote_text(editor);
    return {};
}

// The editor's own Cancel or Close button, pressed by its action, where Escape could not close
// it; nothing is typed or saved. `editor`: the window that opened (the field's or the save
// button's), else empty: any window of the messenger but the icon's (`main`).
std::string close_editor(const Desktop& d, const Profile& p, std::optional<platform::ProcessId> pid,
                         std::string unreachable, const std::string& editor, const std::string& main) {
    const std::string left_open = "the editor was left open: close it by hand (";
    if (!pid) return left_open + "the messenger's process is not known)";
    // A profile without accessible targets has not reached the tree yet.
    if (unreachable.empty()) unreachable = d.reach_elements(*pid);
    if (!unreachable.empty())
        return left_open + "the tree cannot be reached to find its Cancel button: " + unreachable + ")";
    const auto in_editor = [&](const std::string& window) {
        if (!editor.empty()) return window == editor;
        if (!main.empty()) return window != main;
        return platform::to_lower(window).find(platform::to_lower(p.window_title)) == std::string::npos;
    };
    const auto find = [&]() -> std::optional<platform::AccessibleElement> {
        const platform::AccessibleElements all = d.elements(*pid, p.window_title, std::string("button"), std::nullopt);
        for (const platform::AccessibleElement& e : all.elements)
            if (e.role == "button" && e.showing && closes_without_saving(e.name) && in_editor(e.window_name)) return e;
        return std::nullopt;
    };
    const auto button = find();
    if (!button) return left_open + "no Cancel or Close button of what the icon opened shows in the tree)";
    std::string error = "it has no action";
    if (button->actions.empty() || !d.element_act(button->handle, error))
        return left_open + "its " + shown(button->name) + " button did not act: " + error + ")";
    d.sleep(AFTER_ICON_WAIT);
    if (find()) return "pressed the editor's " + shown(button->name) + " button, but it still shows: close it by hand";
    return "closed the editor with its " + shown(button->name) + " button, nothing typed or saved";
}

// A target that the icon's press may yet bring up: not found now, or found only by what the run
// falls back to while its accessible value is not in the tree.
bool not_showing(const TargetReport& t) { return !t.resolved || !t.element_problem.empty(); }
bool may_show_later(const TargetReport& t) {
    return !t.element_problem.empty() || t.problem == "not in the tree now" ||
           t.problem == "no place scores the confidence";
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
    const auto resolve = [&](std::size_t i, const Capture& c) {
        TargetReport t = resolve_target(i, p, window.rect, l.folder, c, desktop, tree);
        if (t.resolved && c.screen) refuse_unclickable(*c.screen, monitors, t);
        return t;
    };
    std::array<TargetReport, 3> reports;
    for (std::size_t i = 0; i < reports.size(); ++i) reports[i] = resolve(i, capture);
    // In most messengers the field and the save button show only in the editor that the icon
    // opens: check goes on as a run would, and closes the editor again without typing or saving.
    std::vector<std::string> steps;
    Capture after;
    const Capture* drawn = &capture;
    if (reports[ICON].resolved && (not_showing(reports[STATUS_FIELD]) || not_showing(reports[SAVE_BUTTON]))) {
        if (a.options.count("--look")) {
            steps.push_back("--look: the icon is not pressed, so what it opens is not looked at");
        } else {
            std::vector<std::size_t> waited;  // not showing before the press
            for (const std::size_t i : {std::size_t(STATUS_FIELD), std::size_t(SAVE_BUTTON)})
                if (not_showing(reports[i])) waited.push_back(i);
            const Pressed pressed = press_icon(reports[ICON], p, pid, wayland, desktop);
            steps.push_back(pressed.step);
            if (pressed.done) {
                desktop.sleep(AFTER_ICON_WAIT);
                steps.push_back("waited " + fixed(AFTER_ICON_WAIT, 1) +
                                " s as a run does, then looked for the field and the save button in what opened");
                // Looked for again, as a run's lookups poll, while what it lacks may still come up.
                const auto start = std::chrono::steady_clock::now();
                double slept = 0;
                for (;;) {
                    after = capture_once(desktop);
                    drawn = &after;
                    for (const std::size_t i : {std::size_t(STATUS_FIELD), std::size_t(SAVE_BUTTON)})
                        reports[i] = resolve(i, after);
                    const bool waiting = std::any_of(reports.begin() + 1, reports.end(), [](const TargetReport& t) {
                        return not_showing(t) && may_show_later(t);
                    });
                    const std::chrono::duration<double> real = std::chrono::steady_clock::now() - start;
                    if (!waiting || std::max(real.count(), slept) + ELEMENT_POLL > ELEMENT_TIMEOUT + 1e-9) break;
                    desktop.sleep(ELEMENT_POLL);
                    slept += ELEMENT_POLL;
                }
                std::vector<std::size_t> brought;  // what the press brought up
                for (const std::size_t i : waited)
                    if (!not_showing(reports[i])) brought.push_back(i);
                const auto window_of = [&](std::size_t i) {
                    return reports[i].element ? reports[i].element->window_name : std::string();
                };
                const std::string editor =
                    !window_of(STATUS_FIELD).empty() ? window_of(STATUS_FIELD) : window_of(SAVE_BUTTON);
                // What the press brought up, looked for again: once none of it shows, the editor is closed.
                const auto editor_shows = [&]() {
                    const Capture now = capture_once(desktop);
                    return std::any_of(brought.begin(), brought.end(),
                                       [&](std::size_t i) { return !not_showing(resolve(i, now)); });
                };
                bool closed = false;
                // Escape first, as a user closes an editor: only where something opened, and only
                // where a run's keys would go.
                if (!brought.empty() && !wayland) {
                    const std::string refusal = escape_refusal(desktop, p, pid, editor, window_of(ICON));
                    const platform::InputResult sent =
                        refusal.empty() ? desktop.key_press(platform::Key::escape) : platform::InputResult{};
                    if (!refusal.empty()) {
                        steps.push_back("did not press Escape: " + refusal);
                    } else if (!sent.ok) {
                        steps.push_back("did not press Escape: " +
                                        (sent.aborted ? "the pointer is in a corner of the screen, where the "
                                                        "fail-safe stops every action"
                                                      : sent.error));
                    } else {
                        // The toolkit takes a moment to close it: looked for again a few times.
                        desktop.sleep(AFTER_ICON_WAIT);
                        for (int tries = 1; !(closed = !editor_shows()) && tries < 3; ++tries)
                            desktop.sleep(AFTER_ICON_WAIT);
                        steps.push_back(closed ? "closed the editor with Escape, nothing typed or saved"
                                               : "pressed Escape, but the editor still shows");
                    }
                }
                if (!closed) steps.push_back(close_editor(desktop, p, pid, tree.unreachable, editor, window_of(ICON)));
            }
        }
    }
    if (!steps.empty()) {
        out << "\nThe field and the save button do not all show yet: a run presses the icon first.\n";
        for (const std::string& step : steps) out << "  " << step << "\n";
    }

    std::vector<Mark> marks;
    bool every = true;
    out << "\nTargets:\n";
    for (std::size_t i = 0; i < TARGET_KEYS.size(); ++i) {
        const TargetReport& t = reports[i];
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
    if (!drawn->screen) {
        out << "\nNo picture: the screen could not be captured: " << shown(drawn->error) << "\n";
        return every && pause_usable ? other_error : not_resolved;
    }
    const WindowRect area = picture_area(*drawn->screen, window.rect, marks);
    if (!write_picture(picture, *drawn->screen, area, window.rect, marks, error)) {
        out << "\nNo picture: " << shown(error) << "\n";
        return other_error;
    }
    out << "\nPicture: " << shown(path_text(picture)) << " (screen area " << rect_text(area) << ")\n";
    out << (every ? "All three targets resolve.\n" : "Not every target resolves: a run would stop there.\n");
    if (!pause_usable) out << "The pause is negative: a run would stop before it waits for the process.\n";
    return every && pause_usable ? all_resolved : not_resolved;
}

}  // namespace sa::setup
