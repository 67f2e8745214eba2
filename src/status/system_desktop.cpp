/*
 * Builds the Desktop that a run works through by filling its callable fields with platform
 * functions, the image search and small adapting lambdas. Most entries forward directly.
 * focus_window and window_rect are tied together: the first remembers the window it raised, and
 * the second asks that same window for its rectangle. The X display check is used twice, as an
 * entry that returns its text and as a guard that turns the text into a RunError before
 * activation.
 */
#include "status/system_desktop.hpp"

#include <memory>
#include <optional>

#include "common/error.hpp"
#include "common/sleep.hpp"
#include "desktop/window.hpp"
#include "platform/accessibility.hpp"
#include "platform/clipboard.hpp"
#include "platform/display_scale.hpp"
#include "platform/hit_test.hpp"
#include "platform/input.hpp"
#include "platform/processes.hpp"
#include "platform/system.hpp"
#include "screen/image_search.hpp"

namespace sa {

namespace {

// Why the X display cannot be used, or empty.
std::string x_display_problem() {
    // An unnamed display gets its own message, because the last one ends with the display's name.
    const platform::DesktopReach reach = platform::reach_desktop();
    if (reach.reachable) return {};
    if (reach.display.empty()) return "X-сервер не назван: переменная DISPLAY не задана";
    return reach.error + ": нет соединения с X-сервером " + reach.display;
}

// Asked where the run first needs the desktop, as the window is activated: without one, the
// activation would fail and say only that.
void require_desktop() {
    if (std::string problem = x_display_problem(); !problem.empty()) throw RunError(problem);
}

}  // namespace

// The two window lambdas hold `front` by shared_ptr, so it outlives this call and their copies see
// the same window. Another call starts with a `front` of its own.
Desktop system_desktop() {
    // The window brought to the front: its rectangle, read after the window settled, is asked of
    // that window, not looked for again among all of them.
    auto front = std::make_shared<std::optional<FrontWindow>>();
    // Designated initializers must follow the order in which Desktop declares its fields, so a new
    // entry goes in the matching place.
    return {
        .focus_window =
            [front](const std::string& title, std::optional<platform::ProcessId> pid) {
                // Throws before `front` is assigned, so an unreachable display leaves the
                // remembered window as it was.
                require_desktop();
                *front = bring_window_to_front(title, pid);
                // A failed activation has just overwritten `front` with an empty value, so
                // window_rect goes back to searching by title and process.
                return front->has_value();
            },
        .window_rect =
            [front](const std::string& title, std::optional<platform::ProcessId> pid) {
                return *front ? front_window_rect(**front, title, pid) : get_window_rect(title, pid);
            },
        .click = platform::click,
        .key_chord = platform::key_chord,
        .key_press = platform::key_press,
        .set_clipboard = platform::set_clipboard_text,
        .prepare_clipboard = platform::prepare_clipboard,
        .capture_available = platform::capture_available,
        .capture = platform::capture_screen,
        .capture_area =
            [](const WindowRect& area, std::string& error) {
                return platform::capture_area({area.left, area.top, area.width, area.height}, error);
            },
        .display_dpi = platform::display_dpi,
        .locate =
            [](const Desktop& d, const std::filesystem::path& image, double confidence,
               const std::optional<WindowRect>& window) { return locate_on_screen(d, image, confidence, window); },
        .prepare_images = prepare_image_search,
        .click_image =
            [](const Desktop& d, const std::string& image, const std::filesystem::path& folder, double confidence,
               const std::optional<WindowRect>& window, const ClickCheck& check) {
                // The 10 and 3 are fixed here: callers of click_image cannot vary them.
                return find_and_click_image(d, image, folder, confidence, 10, 3, window, check);
            },
        .reach_elements = platform::reach_accessibility,
        .elements = platform::accessible_elements,
        .element_text = platform::accessible_text,
        .element_act = platform::accessible_act,
        .element_set_text = platform::accessible_set_text,
        .x_display_problem = x_display_problem,
        .under_xwayland = platform::display_runs_under_wayland,
        .wayland_session = platform::session_is_wayland,
        .monitors = platform::monitors,
        .window_at = platform::window_at,
        .keyboard_focus = platform::keyboard_focus,
        .fail_safe = platform::check_fail_safe,
        .process_alive = platform::process_alive,
        .element_at = platform::accessible_at_point,
        .element_focused = platform::accessible_focused,
        .normalize = platform::normalize_nfc,
        .sleep = sleep_seconds_exactly,
    };
}

}  // namespace sa
