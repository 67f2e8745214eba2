// What the program uses of the desktop, as one record of operations: the window, input, the
// clipboard, the screen capture and its scale, the image search, the accessibility tree, what the
// session offers and sleeping. The entry builds it from this system's facilities; tests put in
// one that records and stages.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.hpp"
#include "platform/accessibility.hpp"
#include "platform/capture.hpp"
#include "platform/hit_test.hpp"
#include "platform/input.hpp"
#include "platform/processes.hpp"

namespace sa {

// What the primary image locator can say: a box, nothing, or one of the failures the search
// tells apart.
enum class Located { found, not_found, unavailable, error };

struct LocateResult {
    Located status = Located::not_found;
    WindowRect box;  // on the screen
    std::string error;
};

// Why a click may not go to a point (what is in the way there), or empty when it may.
using ClickCheck = std::function<std::string(double x, double y)>;

// What became of an image target: clicked; not on the screen; found where `check` forbade a click
// (its WARNING logged), so the next form of the target is tried.
enum class ImageClick { clicked, not_found, refused };

struct Desktop {
    // Brings the window to the front, by title, else by the process id.
    std::function<bool(const std::string& title, std::optional<platform::ProcessId>)> focus_window;
    std::function<std::optional<WindowRect>(const std::string& title, std::optional<platform::ProcessId>)> window_rect;

    std::function<platform::InputResult(double x, double y)> click;
    std::function<platform::InputResult(platform::Key modifier, platform::Key key)> key_chord;
    std::function<platform::InputResult(platform::Key key)> key_press;
    std::function<bool(const std::string& text, std::string& error)> set_clipboard;
    // Optional: readies set_clipboard during a wait.
    std::function<void()> prepare_clipboard;

    std::function<bool(std::string& error)> capture_available;
    std::function<std::optional<platform::ScreenImage>(std::string& error)> capture;
    // The part of the rectangle that lies on the screen; none when no pixel of it does.
    std::function<std::optional<platform::ScreenImage>(const WindowRect& area, std::string& error)> capture_area;

    // The dots per inch the desktop draws at where the window lies; none when it does not say.
    std::function<std::optional<double>(const std::optional<WindowRect>& window)> display_dpi;

    // The primary locator, over this desktop's capture: the image file, the least score and the
    // messenger's window, looked in first when known.
    std::function<LocateResult(const Desktop&, const std::filesystem::path& image, double confidence,
                               const std::optional<WindowRect>& window)>
        locate;
    // Readies the image search for these configured paths, during a wait that costs nothing. Why
    // no image can be looked for in this run (the module or the capture cannot be used), or empty.
    std::function<std::string(const Desktop&, const std::vector<std::string>& images,
                              const std::filesystem::path& folder)>
        prepare_images;
    // Finds the configured image on the screen, in the window first when known, and clicks it
    // where `check` lets it.
    std::function<ImageClick(const Desktop&, const std::string& image, const std::filesystem::path& folder,
                             double confidence, const std::optional<WindowRect>& window, const ClickCheck& check)>
        click_image;

    // The messenger's accessibility tree. Reaching it loads what it needs, during a wait that
    // costs nothing: why it cannot be used in this run, or empty.
    std::function<std::string(platform::ProcessId pid)> reach_elements;
    std::function<platform::AccessibleElements(platform::ProcessId pid, const std::string& title,
                                               const std::optional<std::string>& role,
                                               const std::optional<std::string>& name)>
        elements;
    std::function<std::optional<std::string>(int handle, std::string& error)> element_text;
    // Acting through the tree: the element's own action, its whole text set.
    std::function<bool(int handle, std::string& error)> element_act;
    std::function<bool(int handle, const std::string& text, std::string& error)> element_set_text;

    // Why the X display cannot be used in this run (none named, or it cannot be opened), or empty.
    std::function<std::string()> x_display_problem;
    // The X server runs under Wayland (XWayland): the windows of Wayland programs are not its own.
    std::function<bool()> under_xwayland;
    // The session says it is a Wayland one.
    std::function<bool()> wayland_session;

    // What is at a point and who has the keyboard: asked before every click and key.
    std::function<platform::Monitors()> monitors;
    std::function<platform::WindowAtPoint(int x, int y)> window_at;
    std::function<platform::KeyboardFocus()> keyboard_focus;
    // The fail-safe alone, before an image search's attempt.
    std::function<platform::InputResult()> fail_safe;
    std::function<bool(platform::ProcessId)> process_alive;
    std::function<platform::ElementAtPoint(int handle, int x, int y)> element_at;
    std::function<std::optional<bool>(int handle, std::string& error)> element_focused;
    std::function<std::optional<std::string>(const std::string& text, std::string& error)> normalize;

    std::function<void(double seconds)> sleep;
};

}  // namespace sa
