// A desktop that records what is done to it and stages what it answers: the screen it
// captures, the primary locator's answers, the window's rectangle, and one action that fails.
// The sequence, the image search and the setup tool are tested over it.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/input.hpp"
#include "screen/desktop.hpp"

namespace test {

inline std::string key_name(sa::platform::Key k) {
    switch (k) {
        case sa::platform::Key::control: return "control";
        case sa::platform::Key::a: return "a";
        case sa::platform::Key::v: return "v";
        case sa::platform::Key::del: return "del";
        case sa::platform::Key::escape: return "escape";
    }
    return "?";
}

// The part of `area` on `screen`, as a capture of an area gives it; none when no pixel is.
inline std::optional<sa::platform::ScreenImage> crop(const sa::platform::ScreenImage& screen,
                                                     const sa::WindowRect& area, std::string& error) {
    const int left = std::max(area.left, screen.origin_x), top = std::max(area.top, screen.origin_y);
    const int right = std::min(area.left + area.width, screen.origin_x + screen.width);
    const int bottom = std::min(area.top + area.height, screen.origin_y + screen.height);
    if (area.width <= 0 || area.height <= 0 || right <= left || bottom <= top) {
        error = "the area has no pixel on the screen";
        return std::nullopt;
    }
    sa::platform::ScreenImage out{right - left, bottom - top, left, top, {}};
    out.screen_left = screen.origin_x, out.screen_top = screen.origin_y;
    out.screen_width = screen.width, out.screen_height = screen.height;
    out.bgra.reserve(std::size_t(out.width) * out.height * 4);
    for (int y = top; y < bottom; ++y) {
        const auto row =
            screen.bgra.begin() + (std::ptrdiff_t(y - screen.origin_y) * screen.width + (left - screen.origin_x)) * 4;
        out.bgra.insert(out.bgra.end(), row, row + std::ptrdiff_t(out.width) * 4);
    }
    return out;
}

struct RecordingDesktop {
    // "focus TITLE", "click X,Y", "chord control+a", "press del", "clipboard TEXT", "image PATH",
    // in the order they were done.
    std::vector<std::string> actions;
    std::vector<std::pair<double, double>> clicks;
    std::vector<double> sleeps;
    std::optional<double> dpi;                                  // what the desktop reports of its resolution
    std::vector<double> locate_calls;                           // the confidence of each
    std::vector<std::optional<sa::WindowRect>> locate_windows;  // and the window it was given
    std::vector<std::optional<sa::WindowRect>> image_windows;   // the window each image search was given
    int captures = 0;
    int clipboard_prepared = 0;
    std::size_t sleeps_before_clipboard_prepared = 0;
    std::vector<sa::WindowRect> area_captures;  // the rectangle each capture of an area was asked for
    int prepared = 0;

    // The action whose record starts with this fails (the click of an image included).
    std::string fail_at = "(none)";
    std::chrono::milliseconds preparing{0};
    // What the preparation says of the image search: empty, it can run.
    std::string search_unavailable;
    std::optional<sa::WindowRect> rect = sa::WindowRect{100, 200, 400, 300};
    // What a capture gives; none makes it fail.
    std::optional<sa::platform::ScreenImage> screen;
    // The primary locator's answers in turn, then "not found".
    std::vector<sa::LocateResult> answers;
    // What reaching the accessibility tree says: empty, it can be used.
    std::string tree_unreachable;
    // The tree's answers to the lookups in turn, the last one again for every lookup after it.
    std::vector<sa::platform::AccessibleElements> trees = {{true, {}, {}, {}, false, {}}};
    int reached = 0;
    int lookups = 0;
    // What the field holds when it is read back; none makes the read fail.
    std::optional<std::string> field_text;
    std::vector<int> texts_read;  // the handle of each read
    // What the session offers: why X cannot be used (empty: it can), XWayland, a Wayland session.
    std::string x_problem;
    bool xwayland = false;
    bool wayland = false;
    // What the hit tests see: the monitors, the messenger's window everywhere but in `windows_at`,
    // the window with the keyboard, the fail-safe's answer, and the tree's answers at a point.
    std::vector<sa::WindowRect> monitors = {{0, 0, 1920, 1080}};
    sa::platform::DesktopWindow messenger_window{true, 42, 0, "TeamChat", {100, 200, 400, 300}};
    std::vector<std::pair<sa::WindowRect, sa::platform::DesktopWindow>> windows_at;
    sa::platform::KeyboardFocus focus{true, {}, {true, 42, 0, "TeamChat", {100, 200, 400, 300}}, true, {}};
    // Once an action that starts with this is done, the keyboard is with `focus_lost_to`.
    std::string focus_lost_after;
    sa::platform::DesktopWindow focus_lost_to;
    sa::platform::InputResult fail_safe_result;
    bool messenger_alive = true;
    std::map<int, sa::platform::ElementAtPoint> elements_at;  // none: the toolkit does not answer
    bool field_focus_readable = true;
    std::vector<int> unfocused;  // handles whose FOCUSED state is off
    // Where an image target's match would be clicked: none, it is not checked.
    std::optional<std::pair<double, double>> image_at;

    sa::platform::InputResult result(const std::string& action) {
        actions.push_back(action);
        if (action.rfind(fail_at, 0) == 0) return {false, false, "XTestFakeKeyEvent failed"};
        return {};
    }

    bool tree_action(const std::string& action, std::string& error) {
        actions.push_back(action);
        if (action.rfind(fail_at, 0) != 0) return true;
        error = "DoAction: the object refused";
        return false;
    }

    // Bound to this record, which must outlive it.
    sa::Desktop desktop() {
        return {
            .focus_window = [this](const std::string& title, auto) { return result("focus " + title).ok; },
            .window_rect = [this](const std::string&, auto) { return rect; },
            .click =
                [this](double x, double y) {
                    clicks.emplace_back(x, y);
                    return result("click " + std::to_string(int(x)) + "," + std::to_string(int(y)));
                },
            .key_chord = [this](sa::platform::Key m,
                                sa::platform::Key k) { return result("chord " + key_name(m) + "+" + key_name(k)); },
            .key_press = [this](sa::platform::Key k) { return result("press " + key_name(k)); },
            .set_clipboard =
                [this](const std::string& text, std::string& error) {
                    const bool ok = result("clipboard " + text).ok;
                    if (!ok) error = "XSetSelectionOwner: another client holds CLIPBOARD";
                    return ok;
                },
            .prepare_clipboard =
                [this] {
                    ++clipboard_prepared;
                    sleeps_before_clipboard_prepared = sleeps.size();
                },
            .capture_available = [](std::string&) { return true; },
            .capture =
                [this](std::string& error) {
                    ++captures;
                    if (!screen) error = "XGetImage failed";
                    return screen;
                },
            .capture_area = [this](const sa::WindowRect& area,
                                   std::string& error) -> std::optional<sa::platform::ScreenImage> {
                area_captures.push_back(area);
                if (!screen) {
                    error = "XShmGetImage failed";
                    return std::nullopt;
                }
                return crop(*screen, area, error);
            },
            .display_dpi = [this](const std::optional<sa::WindowRect>&) { return dpi; },
            .locate =
                [this](const sa::Desktop&, const std::filesystem::path&, double confidence,
                       const std::optional<sa::WindowRect>& window) {
                    locate_calls.push_back(confidence);
                    locate_windows.push_back(window);
                    if (answers.empty()) return sa::LocateResult{sa::Located::not_found, {}, {}};
                    sa::LocateResult r = answers.front();
                    answers.erase(answers.begin());
                    return r;
                },
            .prepare_images =
                [this](const sa::Desktop&, const std::vector<std::string>&, const std::filesystem::path&) {
                    ++prepared;
                    std::this_thread::sleep_for(preparing);
                    return search_unavailable;
                },
            .click_image =
                [this](const sa::Desktop&, const std::string& image, const std::filesystem::path&, double,
                       const std::optional<sa::WindowRect>& window, const sa::ClickCheck& check) {
                    image_windows.push_back(window);
                    if (check && image_at && !check(image_at->first, image_at->second).empty())
                        return sa::ImageClick::refused;
                    return result("image " + image).ok ? sa::ImageClick::clicked : sa::ImageClick::not_found;
                },
            .reach_elements =
                [this](sa::platform::ProcessId) {
                    ++reached;
                    return tree_unreachable;
                },
            .elements =
                [this](sa::platform::ProcessId, const std::string&, const std::optional<std::string>&,
                       const std::optional<std::string>&) {
                    const std::size_t at = std::min<std::size_t>(lookups++, trees.size() - 1);
                    return trees[at];
                },
            .element_text =
                [this](int handle, std::string& error) {
                    texts_read.push_back(handle);
                    if (!field_text) error = "GetText: the object does not exist";
                    return field_text;
                },
            // "act HANDLE" and "set HANDLE TEXT"; a set text is what the field reads back.
            .element_act = [this](int handle,
                                  std::string& error) { return tree_action("act " + std::to_string(handle), error); },
            .element_set_text =
                [this](int handle, const std::string& text, std::string& error) {
                    if (!tree_action("set " + std::to_string(handle) + " " + text, error)) return false;
                    field_text = text;
                    return true;
                },
            .x_display_problem = [this] { return x_problem; },
            .under_xwayland = [this] { return xwayland; },
            .wayland_session = [this] { return wayland; },
            .monitors =
                [this] {
                    return sa::platform::Monitors{true, {}, monitors};
                },
            .window_at =
                [this](int x, int y) {
                    for (const auto& [area, w] : windows_at)
                        if (x >= area.left && x < area.left + area.width && y >= area.top && y < area.top + area.height)
                            return sa::platform::WindowAtPoint{true, {}, w};
                    return sa::platform::WindowAtPoint{true, {}, messenger_window};
                },
            .keyboard_focus =
                [this] {
                    for (const auto& a : actions)
                        if (!focus_lost_after.empty() && a.rfind(focus_lost_after, 0) == 0)
                            return sa::platform::KeyboardFocus{true, {}, focus_lost_to, true, {}};
                    return focus;
                },
            .fail_safe =
                [this] {
                    actions.push_back("fail-safe");
                    return fail_safe_result;
                },
            .process_alive = [this](sa::platform::ProcessId) { return messenger_alive; },
            .element_at =
                [this](int handle, int, int) {
                    const auto it = elements_at.find(handle);
                    return it == elements_at.end() ? sa::platform::ElementAtPoint{} : it->second;
                },
            .element_focused = [this](int handle, std::string& error) -> std::optional<bool> {
                if (!field_focus_readable) {
                    error = "GetState: the object does not exist";
                    return std::nullopt;
                }
                return std::find(unfocused.begin(), unfocused.end(), handle) == unfocused.end();
            },
            .normalize = [](const std::string& text, std::string&) -> std::optional<std::string> { return text; },
            .sleep = [this](double s) { sleeps.push_back(s); },
        };
    }

    // The actions that reach the messenger or the clipboard: what a tool that only looks must never do.
    std::vector<std::string> input_actions() const {
        std::vector<std::string> out;
        for (const auto& a : actions)
            if (a.rfind("focus ", 0) != 0) out.push_back(a);
        return out;
    }
};

}  // namespace test
