// `learn`: the profile's three controls and the message, taken from one status change that the
// user makes by hand in the messenger while the tool watches the pointer's presses.
#include "status_automation_setup/learn.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>

#include "common/paths.hpp"
#include "config/config.hpp"
#include "config/values.hpp"
#include "desktop/process_wait.hpp"
#include "desktop/window.hpp"
#include "platform/press_watch.hpp"
#include "platform/processes.hpp"
#include "platform/system.hpp"
#include "status_automation_setup/config_write.hpp"
#include "status_automation_setup/inspect.hpp"
#include "status_automation_setup/picture.hpp"
#include "status_automation_setup/session.hpp"

namespace sa::setup {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using platform::AccessibleElement;

// The tree and the screen as they were at one moment: what a press is matched against is what
// the user saw when pressing, since the control may be gone right after (a dialog that closes on
// its save button).
struct Snapshot {
    // Tells whether the tree was read; the screen is captured on its own, so a snapshot may have a
    // picture without a tree, or the reverse.
    bool reached = false;
    std::string error;
    std::string hint;
    std::vector<AccessibleElement> elements;
    // Shared, so that the controls and the templates cut later can hold the same picture while
    // newer snapshots replace the latest one.
    std::shared_ptr<const platform::ScreenImage> screen;
    std::string capture_error;
    // Taken before the tree is read and the screen captured, so the age counts the time those took
    // as well.
    Clock::time_point when;
};

// A control pressed, as learned.
struct Control {
    platform::Press press;
    std::shared_ptr<const Snapshot> seen;  // what the press was matched against
    // An index that has meaning only together with the snapshot beside it: whoever replaces one
    // must replace the other. Empty when the press is known by its place alone.
    std::optional<std::size_t> element;    // in seen->elements
    std::string window_title;              // of the window under the press
};

// Presses closer than this with no tree to tell controls apart are one control pressed again.
constexpr int same_place = 8;
// The area cut around a press when the tree gives no control.
constexpr int plain_template = 48;

// A tree that was reached may still hold nothing to match. Without one showing element that has a
// role, a press is learned by its place instead of being refused.
bool usable(const Snapshot& s) {
    return s.reached && std::any_of(s.elements.begin(), s.elements.end(),
                                    [](const AccessibleElement& e) { return !e.role.empty() && e.showing; });
}

// The right and bottom edges lie outside: left 10 with width 5 holds x from 10 to 14. The sums are
// made in 64 bits, so a rectangle near the limits of int cannot overflow, and an empty rectangle
// holds no point.
bool holds(const WindowRect& r, int x, int y) {
    return r.width > 0 && r.height > 0 && x >= r.left && y >= r.top &&
           std::int64_t(x) < std::int64_t(r.left) + r.width && std::int64_t(y) < std::int64_t(r.top) + r.height;
}

// The control under the point: the smallest showing element of a role a target can name that
// holds it, one that can be pressed or typed into first, in the window pressed when the tree
// names it (a main window's control may lie under the dialog that was pressed).
std::optional<std::size_t> control_at(const std::vector<AccessibleElement>& elements, int x, int y,
                                      const std::string& window_title) {
    // Whether the tree knows the pressed window's title at all. If it does not, the title cannot
    // tell windows apart and the filter in the loop is left off.
    const bool named = std::any_of(elements.begin(), elements.end(),
                                   [&](const AccessibleElement& e) { return e.window_name == window_title; });
    std::optional<std::size_t> best;
    const auto rank = [&](const AccessibleElement& e) {
        const bool acts = !e.actions.empty() || e.editable;
        // Pairs compare by their first part, then by area. A button of 20 by 20 gives (0, 400) and
        // wins over a label of 10 by 10 with (1, 100), although the label is smaller. Equal ranks
        // keep the earlier element.
        return std::pair<int, std::int64_t>(acts ? 0 : 1, std::int64_t(e.extents.width) * e.extents.height);
    };
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const AccessibleElement& e = elements[i];
        if (e.role.empty() || !e.showing || !holds(e.extents, x, y)) continue;
        if (named && e.window_name != window_title) continue;
        if (!best || rank(e) < rank(elements[*best])) best = i;
    }
    // The window at the press may already be another: a save button's click closes its editor
    // before the press is asked about. What the tree showed before the press decides then.
    if (!best && named) return control_at(elements, x, y, std::string());
    return best;
}

// The smallest element of any kind there, to say what the press landed on instead.
std::string what_is_at(const std::vector<AccessibleElement>& elements, int x, int y) {
    const AccessibleElement* smallest = nullptr;
    for (const AccessibleElement& e : elements)
        if (e.showing && holds(e.extents, x, y) &&
            (smallest == nullptr || std::int64_t(e.extents.width) * e.extents.height <
                                        std::int64_t(smallest->extents.width) * smallest->extents.height))
            smallest = &e;
    return smallest == nullptr ? "no element at all" : element_line(*smallest);
}

// The value that finds the element under the run's rule, never by a name that is a status text:
// such a name changes with the status, so the element is then given by its role and index.
std::optional<std::string> learned_value(const Snapshot& s, std::size_t at, const std::set<std::string>& texts) {
    // An element whose name is not a status text, or that has no name, goes through the ordinary
    // rule unchanged.
    if (s.elements[at].name.empty() || !texts.count(s.elements[at].name)) return suggested_value(s.elements, at);
    // The name is cleared in a copy of the whole list, so the index still points at the same
    // element and its neighbours still count when the value is chosen. The snapshot itself stays
    // as it was seen.
    std::vector<AccessibleElement> unnamed = s.elements;
    unnamed[at].name.clear();
    return suggested_value(unnamed, at);
}

// Gives an empty name both when the process is not in the table and when the table could not be
// read, since the error text is dropped here; on_press reports either one as an ended process.
std::string process_name_of(platform::ProcessId pid) {
    std::string name, error;
    platform::for_each_process(
        [&](platform::ProcessId p, std::string_view n) {
            if (p != pid) return false;
            name = n;
            return true;
        },
        error);
    return name;
}

// Accepts a text only if the whole of it is a finite number. std::stod stops at the first
// character it cannot use, so "12s" is caught by the length test, "inf" and "nan" by isfinite, and
// words or values out of range by the exception.
std::optional<double> number_of(const std::string& text) {
    try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        if (used == text.size() && std::isfinite(v)) return v;
    } catch (const std::exception&) {}
    return std::nullopt;
}

// Returns a reference into the object given, or to one shared null value. Calls can therefore be
// nested, since a missing outer member gives null and the inner call gives null again, but the
// object must outlive the result.
const json& member(const json& object, const std::string& key) {
    static const json absent;
    if (!object.is_object()) return absent;
    const auto it = object.find(key);
    return it == object.end() ? absent : *it;
}

// A missing member and one of another type both read as empty, which the callers take as not set.
std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

const char* const wayland_text =
    "This is a Wayland session: no program may watch the pointer there, so learn cannot see your presses. "
    "List the messenger's controls with 'status_automation_setup tree' and put their values into "
    "config.json by hand.\n";

}  // namespace

// Runs in three stages: it checks the options, the file and the desktop; it watches until three
// different controls are pressed; then it works out all values and writes the templates and the
// block. The stages share their state through the lambdas' captures. Refusals return other_error,
// and a finished write returns all_resolved.
int learn(const Args& a, const Desktop& desktop, std::ostream& out) {
    const auto option = [&](const char* name) -> std::string {
        return a.options.count(name) ? a.options.at(name) : std::string();
    };
    const fs::path config_path =
        a.options.count("--config") ? path_from_text(option("--config")) : own_folder() / CONFIG_NAME;
    const std::string block = a.options.count("--block") ? option("--block") : "default";
    double seconds = 120;
    if (a.options.count("--seconds")) {
        const auto v = number_of(option("--seconds"));
        // The upper limit is tested together with the lower one, so 3600 passes while 0 and 3601
        // are refused.
        if (!v || *v <= 0 || *v > 3600) {
            out << "--seconds must be a number of seconds above 0, at most 3600: " << quote(json(option("--seconds")))
                << "\n";
            return other_error;
        }
        seconds = *v;
    }
    // A leading underscore marks the file's own sections, such as _app, which must not be
    // overwritten as a profile. The empty test stands first because the next one reads the first
    // character.
    if (block.empty() || block[0] == '_' || block == "$schema") {
        out << "--block must name a network key or default: " << quote(json(block)) << "\n";
        return other_error;
    }

    // Everything that would stop the write is asked first, before the user is asked for anything.
    std::string error;
    const auto before = read_for_change(config_path, block, error);
    if (!before) {
        out << "Configuration: " << error << "\nNothing was written.\n";
        return other_error;
    }
    // Refers into the value read above, which is why that value has to live until the end, where
    // the process and title are compared with it.
    const json& app = member(before->value, "_app");
    std::string process = option("--process");
    std::string title = option("--window");
    // An option wins over the configuration. If both are empty, the first window pressed supplies
    // the value in on_press.
    if (process.empty()) process = text_of(_app_get_os(app, "proc_name"));
    if (title.empty()) title = text_of(_app_get_os(app, "window_title"));
    const std::string old_message = text_of(member(member(before->value, block), "message"));

    const platform::DesktopReach reach = platform::reach_desktop();
    if (!reach.reachable) {
        if (platform::session_is_wayland()) out << wayland_text;
        else out << "No X display can be used: " << reach.error << "\n";
        out << "Nothing was written.\n";
        return other_error;
    }

    // The list holds the processes whose windows count as the messenger's; the single pid is the
    // one whose tree is read. A press may land on a window of another process in the list.
    std::vector<platform::ProcessId> pids;
    std::optional<platform::ProcessId> pid;
    if (!process.empty()) {
        pids = find_processes(wanted_process(process), error);
        if (pids.empty()) {
            out << "The messenger's process " << quote(json(process)) << " is not running"
                << (error.empty() ? "" : " (the process table: " + error + ")")
                << ": start it, then run learn again. Nothing was written.\n";
            return other_error;
        }
        pid = choose_process(process, title, true, pids.front()).pid;
        // Under XWayland a Wayland program has no X window, and its presses never reach X.
        if (platform::display_runs_under_wayland() && !find_window(title, pid).rect) {
            out << wayland_text << "Nothing was written.\n";
            return other_error;
        }
    }

    std::string unreachable;
    // Reaching the tree is tried once per run. Its answer is kept in the text above, and each
    // later snapshot repeats that error without trying again.
    bool reached_once = false;
    // Reads the tree and then the screen into a new snapshot that is not changed once returned.
    // With no process known yet, the tree part is skipped and reached stays false.
    const auto take_snapshot = [&]() {
        auto s = std::make_shared<Snapshot>();
        s->when = Clock::now();
        if (pid) {
            if (!reached_once) {
                unreachable = desktop.reach_elements(*pid);
                reached_once = true;
            }
            if (unreachable.empty()) {
                platform::AccessibleElements all = desktop.elements(*pid, title, std::nullopt, std::nullopt);
                s->reached = all.reached;
                s->error = all.reached ? std::string() : all.error;
                s->hint = all.hint;
                s->elements = std::move(all.elements);
            } else {
                s->error = unreachable;
            }
        }
        // Done whatever became of the tree, since a template can be cut around the press even when
        // no control is known.
        auto screen = desktop.capture(s->capture_error);
        if (screen) s->screen = std::make_shared<const platform::ScreenImage>(std::move(*screen));
        return std::shared_ptr<const Snapshot>(std::move(s));
    };

    // Taken before the watch begins, so that even a first press made at once has an earlier
    // picture to be matched against.
    std::shared_ptr<const Snapshot> latest = pid ? take_snapshot() : nullptr;
    Clock::time_point last_press = Clock::now();
    std::vector<Control> controls;
    std::optional<int> field_handle;
    // The first is the field's text when it was pressed, the second the last one read since. Both
    // are needed later: a control may bear the old or the new status as its name.
    std::optional<std::string> text_before, text_now;
    std::string failure;
    const auto ignore = [&](const std::string& what) {
        out << "  ignored " << what << "\n";
        out.flush();
    };
    const auto started = Clock::now();

    // Handles one press, returning true to go on watching and false to end it, which happens at
    // the third control or when a failure is set. Presses that are ignored or repeated leave the
    // learned controls as they are.
    const auto on_press = [&](const platform::Press& p) {
        // The field's text first, while the editor is still there: a save button may close it. A
        // field already gone reads as empty; the text read a moment ago stands then.
        if (controls.size() == 2 && field_handle) {
            std::string why;
            if (auto t = desktop.element_text(*field_handle, why); t && !t->empty()) text_now = std::move(*t);
        }
        // Asked after the field's text has been read, so that the question does not delay that
        // reading while the editor may be closing.
        const platform::WindowAtPoint w = desktop.window_at(p.x, p.y);
        if (!w.ok) {
            ignore("a press at " + point_text({double(p.x), double(p.y)}) +
                   ": the desktop could not say whose window is there (" + w.error + ")");
            return true;
        }
        if (!pid) {
            // The messenger is the program of the first window pressed.
            const platform::ProcessId owner = w.window.pid != 0 ? w.window.pid : w.window.owner_pid;
            if (!w.window.any || owner == 0) {
                ignore("a press at " + point_text({double(p.x), double(p.y)}) +
                       (w.window.any ? " on a window that names no process (_NET_WM_PID)"
                                     : " on the desktop's background"));
                return true;
            }
            process = process_name_of(owner);
            if (process.empty()) {
                ignore("a press at " + point_text({double(p.x), double(p.y)}) +
                       ": the process of its window has ended");
                return true;
            }
            // A title from the option or the configuration is kept; only an empty one is filled
            // from the pressed window.
            if (title.empty()) title = w.window.title;
            pid = owner;
            pids = find_processes(wanted_process(process), error);
            // The pressed window's process is added if the search by name did not return it, since
            // later presses on that window would otherwise be ignored as foreign.
            if (std::find(pids.begin(), pids.end(), owner) == pids.end()) pids.push_back(owner);
            // No earlier snapshot with a tree can exist here, because the process was not known
            // until this press.
            latest = take_snapshot();
        } else if (!w.window.any || (std::find(pids.begin(), pids.end(), w.window.pid) == pids.end() &&
                                     (w.window.owner_pid == 0 ||
                                      std::find(pids.begin(), pids.end(), w.window.owner_pid) == pids.end()))) {
            ignore("a press at " + point_text({double(p.x), double(p.y)}) + " outside the messenger's windows" +
                   (w.window.any ? " (on " + quote(json(w.window.title)) + ")" : ""));
            return true;
        }
        last_press = Clock::now();
        // Starts from the latest snapshot, made before this press was handled, so a control that
        // vanishes on its own click can still be found.
        Control c{p, latest, std::nullopt, w.window.title};
        if (c.seen && usable(*c.seen)) c.element = control_at(c.seen->elements, p.x, p.y, w.window.title);
        // Not in the tree as it was a moment ago: a window that opened just now, so as it is now.
        if (!c.element) {
            auto now = take_snapshot();
            if (usable(*now)) {
                // The snapshot is replaced even if the new tree has no control there either, so
                // the failure text below describes the tree as it is now.
                c.seen = now;
                c.element = control_at(now->elements, p.x, p.y, w.window.title);
            } else if (!c.seen || !c.seen->screen) {
                // Without a usable new tree, the older snapshot is kept if it has a picture, since
                // that one shows the screen before the press.
                c.seen = now;
            }
        }
        // A usable tree with no control at the point ends the run: the place alone is accepted
        // only when there is no usable tree to contradict it.
        if (!c.element && c.seen && usable(*c.seen)) {
            failure = "The press at " + point_text({double(p.x), double(p.y)}) + " (press " +
                      std::to_string(controls.size() + 1) +
                      ") is on no control the messenger's accessibility tree shows there; the smallest element "
                      "there: " +
                      what_is_at(c.seen->elements, p.x, p.y) + ". Press the control itself, then run learn again.";
            return false;
        }
        // The same control pressed again (a double click, a second click into the field) counts once.
        if (!controls.empty()) {
            const Control& last = controls.back();
            // With two elements the handles decide, wherever the points lie. With two bare places
            // the distance does: (100, 100) and (107, 95) are one control, while (109, 100) is a
            // new one. An element and a bare place are never the same. Only the last control is
            // compared.
            const bool same = c.element && last.element
                                  ? c.seen->elements[*c.element].handle == last.seen->elements[*last.element].handle
                                  : !c.element && !last.element && std::abs(p.x - last.press.x) <= same_place &&
                                        std::abs(p.y - last.press.y) <= same_place;
            if (same) return true;
        }
        controls.push_back(c);
        const std::size_t n = controls.size();
        out << "  press " << n << " at " << point_text({double(p.x), double(p.y)}) << " after " << fixed(p.seconds, 1)
            << " s: "
            << (c.element ? element_line(c.seen->elements[*c.element]) : std::string("no tree: the place alone"))
            << "\n";
        out.flush();
        // The second control is the status field by the order the user was asked to follow. Its
        // handle lets the ticks and the next press read the text without searching the tree again.
        if (n == 2 && c.element) {
            field_handle = c.seen->elements[*c.element].handle;
            std::string why;
            text_before = desktop.element_text(*field_handle, why);
            text_now = text_before;
        }
        // The third control is the save button, so nothing after it is of interest.
        return n < 3;
    };
    bool told = false;
    // Runs between presses and keeps two things fresh for the next one: the field's text and the
    // snapshot.
    const auto on_tick = [&]() {
        // Said once the presses are watched, so that none made after it is missed.
        if (!told) {
            told = true;
            out << "Set your status in the messenger once, as you always do: click the icon (or button) that opens the "
                   "status editor, click in the status field and type the text, then click the save button. Watching "
                   "for "
                << fixed(seconds, seconds == std::floor(seconds) ? 0 : 1) << " seconds…\n";
            out.flush();
            return true;
        }
        if (field_handle && controls.size() == 2) {
            std::string why;
            // An empty text is taken here, unlike at the press, because the field is still in use
            // and the user may really have cleared it. A failed read leaves the last text
            // standing.
            if (auto t = desktop.element_text(*field_handle, why)) text_now = std::move(*t);
        }
        // Soon after a press (an editor opening), then now and then.
        const auto now = Clock::now();
        const double since_press = std::chrono::duration<double>(now - last_press).count();
        // With no snapshot yet the age is made huge, so one is due as soon as the process is
        // known.
        const double age = latest ? std::chrono::duration<double>(now - latest->when).count() : 1e9;
        // One second after a press, a snapshot 0.4 seconds old is renewed; ten seconds after it,
        // the same one stays until it is 2 seconds old. This follows an opening editor closely
        // without reading the tree at each tick.
        if (pid && (age >= 2.0 || (since_press < 3.0 && age >= 0.3))) latest = take_snapshot();
        return true;
    };
    const platform::PressWatchEnd end = platform::watch_presses(seconds, 0.2, on_press, on_tick);
    const double took = std::chrono::duration<double>(Clock::now() - started).count();

    if (end.how == platform::PressWatchEnd::How::unavailable) {
        if (platform::display_runs_under_wayland()) out << wayland_text;
        out << "The pointer's presses cannot be watched: " << end.error << "\nNothing was written.\n";
        return other_error;
    }
    // Asked before the count, since a failed press also leaves fewer than three controls and would
    // be reported as a lack of time.
    if (!failure.empty()) {
        out << failure << "\nNothing was written.\n";
        return other_error;
    }
    if (controls.size() < 3) {
        out << "Only " << controls.size() << " of the three presses (the icon, the field, the save button) came within "
            << fixed(seconds, seconds == std::floor(seconds) ? 0 : 1) << " s"
            << (pid ? " on the messenger's windows" : "") << ". Nothing was written.\n";
        if (!pid && platform::display_runs_under_wayland())
            out << "Under Wayland a Wayland program's presses never reach X: see 'status_automation_setup tree'.\n";
        return other_error;
    }
    out << "Learned in " << fixed(took, 1) << " s.\n";

    // What the status was before and after: a control named by it changes its name with the status.
    std::set<std::string> texts;
    // Either text may be missing if it could not be read, and empty ones are left out because they
    // name no control.
    for (const auto& t : {text_before, text_now})
        if (t && !t->empty()) texts.insert(*t);

    const fs::path folder = config_path.parent_path();
    // Looked up after the presses, as the offsets are measured from where the window is now. If it
    // is not found, no offsets are shown.
    const WindowFound window = find_window(title, pid);
    // The desktop may come without a way to ask for the resolution; the templates are then marked
    // with 96 dpi.
    const std::optional<double> dpi = desktop.display_dpi ? desktop.display_dpi(window.rect) : std::nullopt;
    BlockChange change;
    change.block = block;
    // Stays true only if all three controls got a value from the tree; otherwise the accessibility
    // hint is shown after the list.
    bool tree_gave_all = true;
    std::string hint;
    out << "\nThe three controls:\n";
    // Every template is made in memory first: nothing is written unless all can be.
    struct Cut {
        std::shared_ptr<const platform::ScreenImage> screen;
        WindowRect area;
        fs::path file;
        std::string value;
    };
    // Collects the areas to be written as files once the loop over the controls is done; its
    // entries hold their pictures alive until then.
    std::vector<Cut> cuts;
    for (std::size_t i = 0; i < 3; ++i) {
        const Control& c = controls[i];
        // Pairs the controls with the keys by position, so the table has to keep the order of the
        // presses: icon, field, save button.
        const TargetKeys& keys = TARGET_KEYS[i];
        out << "  " << i + 1 << " " << keys.name << ":\n";
        if (c.seen && !c.seen->hint.empty()) hint = c.seen->hint;
        ScreenPoint centre{double(c.press.x), double(c.press.y)};
        // The area used when no element is known: a press at (200, 100) gives a square from (176,
        // 76) with sides of 48, and the press in its middle.
        WindowRect area{c.press.x - plain_template / 2, c.press.y - plain_template / 2, plain_template, plain_template};
        if (c.element) {
            const AccessibleElement& e = c.seen->elements[*c.element];
            area = e.extents;
            // Divided as a floating number, so a control at left 10 with width 25 has its centre
            // at 22.5; rounding waits until the offset is printed.
            centre = {e.extents.left + e.extents.width / 2.0, e.extents.top + e.extents.height / 2.0};
            const auto value = learned_value(*c.seen, *c.element, texts);
            if (value) {
                // The value arrives as JSON text and is parsed, so that it enters the block as
                // JSON and not as a quoted string.
                change.members[keys.accessible] = json::parse(*value);
                out << "     " << keys.accessible << ": " << *value;
                if (!e.name.empty() && texts.count(e.name))
                    out << " (its name " << quote(json(e.name))
                        << " is the status text, which changes: by role instead)";
                out << "\n";
            } else {
                tree_gave_all = false;
                out << "     " << keys.accessible
                    << ": none (the element gives no value a target can use: " << element_line(e) << ")\n";
            }
        } else {
            tree_gave_all = false;
            out << "     " << keys.accessible << ": none (the accessibility tree "
                << (c.seen && !c.seen->error.empty() ? "cannot be used: " + c.seen->error
                                                     : std::string("shows no controls of the messenger"))
                << ")\n";
        }
        // The picture as the screen showed the control just before the press.
        const std::string name = std::string(keys.image).substr(0, std::string(keys.image).size() - 6);
        if (c.seen && c.seen->screen) {
            const platform::ScreenImage& s = *c.seen->screen;
            // Cuts the area down to what the capture holds, in screen coordinates. With the
            // capture starting at 0, an area from -4 with width 48 becomes 0 to 44. An area wholly
            // outside gives no template and no key.
            const int left = std::max(area.left, s.origin_x), top = std::max(area.top, s.origin_y);
            const int right = std::min(area.left + area.width, s.origin_x + s.width);
            const int bottom = std::min(area.top + area.height, s.origin_y + s.height);
            if (right > left && bottom > top) {
                const WindowRect on{left, top, right - left, bottom - top};
                cuts.push_back(
                    {c.seen->screen, on, folder / "images" / path_from_text(name + ".png"), "images/" + name + ".png"});
                change.members[keys.image] = cuts.back().value;
                out << "     " << keys.image << ": " << quote(json(cuts.back().value)) << " (" << rect_text(on) << ", "
                    << fixed(dpi.value_or(96), 0) << " dpi)\n";
            }
        } else {
            out << "     " << keys.image << ": none (the screen could not be captured: "
                << (c.seen ? c.seen->capture_error : std::string("no capture")) << ")\n";
        }
        if (window.rect)
            out << "     " << keys.position << ": [" << std::lround(centre.x - window.rect->left) << ", "
                << std::lround(centre.y - window.rect->top) << "] (the offset from the window's corner, for those who "
                << "prefer positions; not written)\n";
    }
    if (!tree_gave_all && !hint.empty()) out << "  Accessibility: " << hint << "\n";

    // A text that was read wins even when it is empty, because an empty field is a status the user
    // may have chosen. The block's old message counts only when nothing could be read.
    std::optional<std::string> message = text_now;
    if (message) {
        change.members["message"] = *message;
        out << "  message: " << quote(json(*message)) << " (the field's text at the save)\n";
        if (message->empty()) out << "  The field was empty at the save: a run would clear the status.\n";
    } else if (!old_message.empty()) {
        // Only reported: the message is not added to the change, as the block has it already.
        out << "  message: " << quote(json(old_message)) << " (the block's own: the field's text could not be read)\n";
    } else {
        out << "  message: not set: the field's text could not be read through the tree. Put the status text into "
               "\"message\" of the block "
            << quote(json(block)) << " in config.json.\n";
    }
    const std::string sys(platform::system_word());
    // Compared with what the configuration gives for this system, so a value that is already in
    // effect is not written again. The new one goes under a key that ends in the system's word.
    if (text_of(_app_get_os(app, "proc_name")) != process) change.app_members["proc_name_" + sys] = process;
    if (text_of(_app_get_os(app, "window_title")) != title) {
        change.app_members["window_title_" + sys] = title;
        out << "  _app.window_title_" << sys << ": " << quote(json(title))
            << " (the window's whole title: if it changes, with an unread count such as \"(3) …\", shorten it in "
               "config.json to the part that stays)\n";
    }
    if (change.app_members.contains("proc_name_" + sys))
        out << "  _app.proc_name_" << sys << ": " << quote(json(process)) << "\n";

    std::error_code ec;
    if (!cuts.empty()) fs::create_directories(folder / "images", ec);
    // Also passes when there is nothing to cut, since the code is then never set, and an existing
    // folder is no error for create_directories.
    if (ec) {
        out << "The templates could not be written: mkdir " << path_text(folder / "images") << ": " << ec.message()
            << "\nNothing was written.\n";
        return other_error;
    }
    // The templates go first and the configuration last, so that the block never names a picture
    // whose writing has failed.
    for (const Cut& cut : cuts) {
        bool replaced = false;
        if (!write_png(cut.file, *cut.screen, cut.area, replaced, error, dpi.value_or(96))) {
            out << "The template " << path_text(cut.file) << " could not be written: " << error
                << "\nconfig.json was not changed.\n";
            return other_error;
        }
    }
    bool backed_up = false;
    if (!write_block(config_path, change, error, backed_up)) {
        out << "config.json could not be written: " << error << "\nIt was not changed.\n";
        return other_error;
    }
    out << "\nWrote the block " << quote(json(block)) << " of " << path_text(config_path)
        << (backed_up ? " (the old file is kept as " + path_text(config_path) + ".bak)" : "") << ".\n";

    out << "\nWhat check says of it now (the editor may have closed: its controls show again once the icon "
           "opens it):\n\n";
    Args check_args;
    check_args.options["--config"] = path_text(config_path);
    check_args.options["--profile"] = block;
    check_args.options["--picture"] = path_text(folder / "setup-check.png");
    // Reads the file just written as a later run would. What it finds does not change the exit
    // status, since the write has succeeded and the editor's controls may be gone from the screen
    // by now.
    check(check_args, desktop, out);
    return all_resolved;
}

}  // namespace sa::setup
