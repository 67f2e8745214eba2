/*
 * Works out where the tool would click for each target of a profile, and describes the elements of
 * the messenger's accessibility tree. One Capture and one Tree are taken first and handed to every
 * resolve_target call, so the reports rest on the same picture and the same reach attempt.
 * resolve_target tries the accessible element, then the image, then the positions, and returns a
 * TargetReport holding a point or a problem. The later functions work on a list of tree elements:
 * they count names that are not unique and build the JSON value that picks one element. They
 * identify an element by its place in that list, so the list must stay the same between calls.
 */
#include "status_automation_setup/inspect.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdio>

#include "common/error.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "config/prefixes.hpp"
#include "config/values.hpp"
#include "desktop/window.hpp"
#include "screen/accessible_search.hpp"
#include "screen/click_position.hpp"
#include "screen/image_search.hpp"
#include "screen/opencv_module.hpp"
#include "status_automation_setup/session.hpp"

namespace sa::setup {

namespace fs = std::filesystem;

// `error` is written only when nothing is returned; on success it keeps what the caller had in it.
// The switch has no default, so a new Problem value would come back as none with `error` untouched
// until it gets its own case.
std::optional<json> read_config(const fs::path& path, std::string& error) {
    ConfigFile file = read_config_file(path);
    switch (file.problem) {
        case ConfigFile::Problem::none: return std::move(file.value);
        case ConfigFile::Problem::missing: error = "no configuration file at " + path_text(path); break;
        case ConfigFile::Problem::unreadable: error = file.error; break;
        case ConfigFile::Problem::not_json:
            error = path_text(path) + " is not valid JSON (byte " + std::to_string(file.byte) + "): " + file.error;
            break;
        case ConfigFile::Problem::not_object:
            error = "the configuration must be an object whose keys are network prefixes";
            break;
    }
    return std::nullopt;
}

// The prefixes and the error do not exclude each other: what was listed is returned even when
// `error` is set. On success `error` is left alone, so pass it in empty.
std::set<std::string> machine_prefixes(std::string& error) {
    PrefixListing listing = list_local_ip_prefixes();
    if (listing.error) error = *listing.error;
    return std::move(listing.prefixes);
}

WindowFound find_window(const std::string& title, std::optional<platform::ProcessId> pid) {
    if (pid)
        if (auto rect = get_window_rect_owned(title, *pid)) return {rect, "title"};
    // Reached without a process id, or when that process gave no window by this title. The route
    // reads "title" in both cases, so a caller cannot tell from it which lookup answered.
    if (auto rect = get_window_rect_by_title(title)) return {rect, "title"};
    // Last, because it ignores the title: a window of the process under another title counts only
    // when both title lookups gave nothing.
    if (pid)
        if (auto rect = get_window_rect_by_pid(*pid)) return {rect, "process id"};
    return {};
}

// A failed capture is not fatal here: `screen` stays empty, and only image targets go on to report
// the error.
Capture capture_once(const Desktop& desktop) {
    Capture c;
    c.screen = desktop.capture(c.error);
    return c;
}

namespace {

// The steady clock does not jump when the system time is set, so a duration cannot come out
// negative.
double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string position_text(const Position& p) {
    // Why it does not convert is the program's to say, in its log line.
    if (p.form != Position::Form::pair) return "that does not convert";
    // %g writes at most 13 characters for a number, as in -1.23457e-308, so the longest text is 30
    // characters and the terminator. It also drops trailing zeros: 10.0 and 0.25 print as [10,
    // 0.25].
    char text[64];
    std::snprintf(text, sizeof text, "[%g, %g]", p.value.x, p.value.y);
    return text;
}

}  // namespace

// Runs a fast search first and an exhaustive one only when that finds nothing. The template
// belongs to this function from read_template to free_template, so a new early return between the
// two would have to free it as well.
ImageMatch match_image(const fs::path& file, double confidence, const platform::ScreenImage& screen,
                       const std::optional<WindowRect>& window, std::optional<double> screen_dpi) {
    ImageMatch r;
    std::string error;
    const sa_cv_api* api = opencv_api(error);
    if (api == nullptr) {
        r.error = "the image module cannot be used: " + error;
        return r;
    }
    // Starts as an empty string, so that it can be read even if the module writes no message.
    char message[512] = "";
    sa_cv_template* t = api->read_template(path_text(file).c_str(), message, sizeof message);
    if (t == nullptr) {
        r.error = "the image cannot be read: " + std::string(message);
        return r;
    }
    const auto start = std::chrono::steady_clock::now();
    SearchPlan plan{scale_order(expected_scale(api->template_dpi(t), screen_dpi)), std::nullopt};
    // Only the fast search gets the plan; the exhaustive one below is called without it and so is
    // not tied to the window.
    if (window) plan.first = first_area(*window);
    ScreenMatch m = match_on_screen(api, t, screen, Search::fast, confidence, plan);
    // Not found: the full search says where the best candidate was and how close it came.
    if (m.error.empty() && !m.found) m = match_on_screen(api, t, screen, Search::exhaustive, confidence);
    // Taken after both searches, so a target that is not found shows the time of the two together.
    r.ms = ms_since(start);
    api->free_template(t);
    if (!m.error.empty()) {
        r.error = m.error;
        return r;
    }
    r.score = m.score;
    // The matcher's verdict is not enough, the score must reach the confidence too: at 0.8, a
    // score of 0.79 is not found. Score and scale are filled in either way, for the report.
    r.found = m.found && m.score >= confidence;
    r.scale = m.scale;
    // `found` implies m.found, so a found match has its box; resolve_target relies on this when it
    // computes the centre.
    if (m.found) r.box = m.box;
    return r;
}

Tree reach_tree(const Desktop& desktop, const Profile& profile, std::optional<platform::ProcessId> pid) {
    Tree tree;
    tree.pid = pid;
    // With no accessible target the desktop is not asked at all, and `unreachable` stays empty
    // because nothing failed.
    if (std::none_of(profile.targets.begin(), profile.targets.end(), [](const Target& t) { return t.accessible.set; }))
        return tree;
    if (!pid) {
        tree.unreachable = "the messenger's process is not running";
        return tree;
    }
    tree.unreachable = desktop.reach_elements(*pid);
    // Asked even when the tree cannot be reached: the answer says what helps, for the toolkit.
    const platform::AccessibleElements all = desktop.elements(*pid, profile.window_title, std::nullopt, std::nullopt);
    // The first reason wins: an error from the listing is taken only when reaching the tree gave
    // none.
    if (tree.unreachable.empty() && !all.reached) tree.unreachable = all.error;
    tree.hint = all.hint;
    return tree;
}

namespace {

// Names the parts of the query that were set. A query with a role, a name and index 2 gives "role,
// name, index 2"; index 0 is the first fit and is left out.
std::string found_by(const platform::ElementQuery& q) {
    std::string by;
    const auto add = [&](const std::string& what) { by += (by.empty() ? "" : ", ") + what; };
    if (q.role) add("role");
    if (q.name) add("name");
    if (q.id) add("id");
    if (q.index > 0) add("index " + std::to_string(q.index));
    return by;
}

}  // namespace

// `index` selects from both p.targets and TARGET_KEYS, so the two must keep the same order. Only a
// missing element falls through to the next way of resolving: an accessible value that cannot be
// used ends the work, and so does any outcome of an image, even when positions are set.
TargetReport resolve_target(std::size_t index, const Profile& p, const std::optional<WindowRect>& rect,
                            const fs::path& folder, const Capture& capture, const Desktop& desktop, const Tree& tree) {
    const Target& t = p.targets[index];
    TargetReport r;
    r.name = TARGET_KEYS[index].name;
    if (t.accessible.set) {
        if (!t.accessible.error.empty()) {
            r.how = "accessible " + t.accessible.configured;
            r.problem = "the value cannot be used";
            r.log_lines.emplace_back("ERROR", "Непредвиденная ошибка: " + t.accessible.error);
            return r;
        }
        // Asked once: the run asks again for a while, and clicks the icon first, which may be
        // what brings the field and the button up.
        const ElementMatch m =
            find_element_now(desktop, tree.pid, p.window_title, t.accessible.query, tree.unreachable);
        if (m.found) {
            if (!t.accessible.query.index_set) r.matches = m.matches;
            r.how = "accessible " + t.accessible.configured + ", found by " + found_by(t.accessible.query) + ": " +
                    element_line(m.element);
            r.element = m.element;
            r.box = m.element.extents;
            r.point = element_centre(m.element);
            r.resolved = true;
            return r;
        }
        // As the run logs it, after its last look.
        r.log_lines.emplace_back("WARNING",
                                 "Элемент " + t.accessible.configured + " не найден в дереве доступности: " + m.why);
        // Gives up here only when there is nothing to fall back to. A position that is present but
        // does not convert is not absent, so it goes on and is reported further down.
        if (!t.image.set && t.position.form == Position::Form::absent &&
            t.position_rel.form == Position::Form::absent) {
            r.how = "accessible " + t.accessible.configured;
            r.problem = "not in the tree now";
            r.log_lines.emplace_back("ERROR", fill(TARGET_KEYS[index].element_not_found, {t.accessible.configured}));
            return r;
        }
        // Kept even if the image or the position then resolves, so the report can say that a
        // fallback was used and why.
        r.element_problem = m.why;
    }
    if (t.image.set) {
        r.image = true;
        r.how = "image " + t.image.configured;
        r.confidence = p.image_confidence;
        // The checks run from the configuration to the file to the screen, and the first failure
        // is the one reported: a missing image file is named even when there is no capture either.
        if (!p.image_confidence_error.empty()) {
            r.problem = "image_confidence cannot be used";
            r.log_lines.emplace_back("ERROR", "Непредвиденная ошибка: " + p.image_confidence_error);
            return r;
        }
        if (!t.image.text) {
            r.problem = "the image path must be a text";
            return r;
        }
        const auto path = _resolve_image_path(t.image.configured, folder);
        if (!path) {
            r.problem = "the image file does not exist";
            return r;
        }
        if (!capture.screen) {
            r.problem = "no screen capture: " + capture.error;
            return r;
        }
        // display_dpi may be unset on a desktop; the search then gets no resolution and relies on
        // what expected_scale makes of that.
        const ImageMatch m = match_image(*path, r.confidence, *capture.screen, rect,
                                         desktop.display_dpi ? desktop.display_dpi(rect) : std::nullopt);
        r.search_ms = m.ms;
        r.scale = m.scale;
        r.score = m.score;
        r.box = m.box;
        if (!m.error.empty()) r.problem = m.error;
        else if (!m.found) r.problem = "no place scores the confidence";
        r.resolved = m.found;
        // The click goes to the middle of the box: left 100 and width 40 give x 120.
        if (m.found)
            r.point = ScreenPoint{double(m.box->left + m.box->width / 2), double(m.box->top + m.box->height / 2)};
        return r;
    }
    // When both kinds are set the text names the fractions. It is written before resolving, so a
    // position that fails is still described.
    r.how = t.position_rel.form != Position::Form::absent ? "fractions " + position_text(t.position_rel)
            : t.position.form != Position::Form::absent   ? "offset " + position_text(t.position)
                                                          : "nothing";
    // Turns a RunError into a problem of this one target, so that the other targets can still be
    // reported. Other exceptions pass through.
    try {
        r.point = _resolve_click_position(rect, t.position, t.position_rel);
        if (r.point) {
            r.resolved = true;
            if (!rect) r.how += " (no window rectangle: taken as screen coordinates)";
        } else {
            r.problem = rect ? "no position is set" : "no window rectangle, and fractions need one";
        }
    } catch (const RunError& e) {
        r.problem = "the position cannot be used";
        r.log_lines.emplace_back("ERROR", std::string("Непредвиденная ошибка: ") + e.what());
    }
    return r;
}

}  // namespace sa::setup

namespace sa::setup {

std::string element_line(const platform::AccessibleElement& e) {
    // The toolkit's own role is printed as well, so an element shown with "-" for want of one of
    // our roles can still be recognised.
    std::string line = (e.role.empty() ? "-" : e.role) + " (" + shown(e.toolkit_role) + ") " + quote_text(e.name);
    if (!e.id.empty()) line += " id " + quote_text(e.id);
    line += " at " + rect_text(e.extents);
    if (!e.actions.empty()) {
        line += ", actions";
        for (const auto& a : e.actions) line += " " + quote_text(a);
    }
    if (e.has_text) line += ", text";
    if (!e.showing) line += ", not showing";
    return line;
}

// Counts in one pass and reads the counts in a second, since a later element can share an earlier
// one's name. Three buttons named OK each get 2. The result runs parallel to `elements`.
std::vector<std::size_t> shared_names(const std::vector<platform::AccessibleElement>& elements) {
    const auto role_of = [](const platform::AccessibleElement& e) { return e.role.empty() ? e.toolkit_role : e.role; };
    std::map<std::pair<std::string, std::string>, std::size_t> count;
    for (const auto& e : elements)
        if (!e.name.empty()) ++count[{role_of(e), e.name}];
    std::vector<std::size_t> others;
    others.reserve(elements.size());
    // The element itself is in the count, so a named one has at least 1 and the subtraction cannot
    // wrap around.
    for (const auto& e : elements) others.push_back(e.name.empty() ? 0 : count[{role_of(e), e.name}] - 1);
    return others;
}

// Builds the fullest query the element allows, then raises the index until the pick is this
// element. With two identical buttons, the second gets index 1. An `at` outside the list throws
// std::out_of_range.
std::optional<std::string> suggested_value(const std::vector<platform::AccessibleElement>& elements, std::size_t at) {
    const platform::AccessibleElement& e = elements.at(at);
    if (e.role.empty() || !e.showing || e.extents.width <= 0 || e.extents.height <= 0) return std::nullopt;
    platform::ElementQuery q;
    q.role = e.role;
    if (!e.name.empty()) q.name = e.name;
    if (!e.id.empty()) q.id = e.id;
    // The least index that picks this very element, as the run would count.
    for (q.index = 0; q.index <= static_cast<int>(at); ++q.index) {
        const auto picked = _pick_element(elements, q);
        // No fit at this index means the fits have run out, so a higher index is not tried.
        if (!picked) break;
        // Compared by handle, because elements with the same role, name and id cannot be told
        // apart otherwise.
        if (picked->handle == e.handle) {
            json v = json::object();
            v["role"] = *q.role;
            if (q.name) v["name"] = *q.name;
            if (q.id) v["id"] = *q.id;
            if (q.index > 0) v["index"] = q.index;
            // The replace handler puts a substitute character for invalid UTF-8 in a name or id;
            // the default one would throw. An indent of -1 keeps the value on one line.
            return shown(v.dump(-1, ' ', false, json::error_handler_t::replace));
        }
    }
    return std::nullopt;
}

std::set<std::string> field_texts(const Desktop& desktop, const std::vector<platform::AccessibleElement>& elements) {
    std::set<std::string> texts;
    if (!desktop.element_text) return texts;
    for (const platform::AccessibleElement& e : elements) {
        // Text that cannot be edited is skipped: a label's text is normally its name, and counting
        // it would make ordinary names look like user data.
        if (!e.editable || !e.has_text) continue;
        std::string error;
        // A field that cannot be read says nothing of the names around it.
        if (auto text = desktop.element_text(e.handle, error); text && !text->empty()) texts.insert(std::move(*text));
    }
    return texts;
}

// Compares whole names exactly, so a name that merely contains a field's text is not reported.
// `field_texts` should come from the same listing as the element, since the fields may change
// afterwards.
std::string user_data_reason(const platform::AccessibleElement& e, const std::set<std::string>& field_texts,
                             const std::string& status_message) {
    // A field's own name is its label, not what it holds.
    if (e.name.empty() || e.editable) return {};
    if (field_texts.count(e.name)) return "it is the text of a field";
    if (!status_message.empty() && e.name == status_message)
        return "it changes with the status (the profile's message)";
    return {};
}

std::optional<std::string> value_without_name(const std::vector<platform::AccessibleElement>& elements,
                                              std::size_t at) {
    // Works on a copy in which only this element loses its name. suggested_value then builds a
    // query without one, while the handles stay the same and still identify the element. The third
    // of three buttons without ids would need role button and index 2.
    std::vector<platform::AccessibleElement> unnamed = elements;
    unnamed.at(at).name.clear();
    return suggested_value(unnamed, at);
}

}  // namespace sa::setup
