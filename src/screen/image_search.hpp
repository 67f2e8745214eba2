#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.hpp"
#include "platform/capture.hpp"
#include "screen/desktop.hpp"
#include "screen/opencv/opencv_api.h"

namespace sa {

// One search of the module's on a capture, the box in screen coordinates: the capture's first
// pixel is screen point (origin_x, origin_y), which a monitor left of or above the main one
// makes negative.
struct ScreenMatch {
    bool found = false;  // a best place exists; whether it reaches a confidence is the caller's
    WindowRect box;      // as drawn on the screen: the template's size times `scale`
    double score = 0;
    double scale = 1;   // the template's size on the screen over its own
    std::string error;  // the module's message when the search itself failed
    // A capture of a part of the screen only: a tie at scales[undecided_scale] that only the
    // pixels of `needs` (on the screen) can settle, beyond the capture.
    bool undecided = false;
    int undecided_scale = 0;
    WindowRect needs;
};
enum class Search { fast, exhaustive };

// How the fast search goes: the template's scales in the order tried (none: its own size only)
// and the part of the screen looked in first (none: the whole screen at once). Of a capture of a
// part of the screen, the first part alone is searched, from scales[first_scale] on (those
// before were, with nothing found); `first_searched` says it was, with nothing found, so that a
// capture of the whole screen is searched outside it alone.
struct SearchPlan {
    std::vector<double> scales;
    std::optional<WindowRect> first;
    bool first_searched = false;
    int first_scale = 0;
};
ScreenMatch match_on_screen(const sa_cv_api* api, const sa_cv_template* image, const platform::ScreenImage& shot,
                            Search search, double confidence, const SearchPlan& plan = {});

// The scales a template is looked for at: `expected` first (the screen's scale over the one the
// template was cut at), then its own size, then the common display steps from 100 % to 200 % and
// their inverses, nearest to `expected` first.
std::vector<double> scale_order(double expected);

// The scale a template cut at `template_dpi` (0: it says nothing, so 96) is expected at on a
// screen drawn at `screen_dpi` (none: 96).
double expected_scale(double template_dpi, std::optional<double> screen_dpi);

// The window's rectangle widened by a margin, which covers what a window manager leaves out of
// it (a title bar the rectangle starts below, a frame), as the part of the screen looked in first.
WindowRect first_area(const WindowRect& window);

// The primary locator, on top of the desktop's capture: coarse to fine, scored at full
// resolution, across display scales, in the window first when it is known: that area is
// captured and searched alone, and the whole screen only when nothing there reaches the
// confidence.
LocateResult locate_on_screen(const Desktop& desktop, const std::filesystem::path& image, double confidence,
                              const std::optional<WindowRect>& window = std::nullopt);

// The configured path if it names something that exists, relative paths taken from the
// program folder; none for an empty path or one that names nothing.
std::optional<std::filesystem::path> _resolve_image_path(const std::string& configured,
                                                         const std::filesystem::path& program_folder);

// Loads the image module, decodes the configured images and makes a first capture and match,
// so that the searches that follow wait for none of them. Quiet: what fails here fails again,
// and is logged, when the search itself runs. Returns why no image can be looked for at all in
// this run (the module cannot be loaded, the capture cannot be used), or empty.
std::string prepare_image_search(const Desktop& desktop, const std::vector<std::string>& image_paths,
                                 const std::filesystem::path& program_folder);

// Looks for the image on the screen in `retries` attempts spread over `timeout` seconds and
// clicks the centre of the first match, as found on the screen, where `check` lets it; a match
// where it does not ends the search (refused, with its WARNING). The fail-safe is asked before
// every attempt: the pointer in a corner ends the run (RunError), as it does for every click.
ImageClick find_and_click_image(const Desktop& desktop, const std::string& image_path,
                                const std::filesystem::path& program_folder, double confidence = 0.8,
                                double timeout = 10, int retries = 3,
                                const std::optional<WindowRect>& window = std::nullopt, const ClickCheck& check = {});

// The fallback locator: the whole screen searched at full resolution. Errors of its capture,
// matching or click end the run (RunError).
ImageClick _find_and_click_image_opencv(const Desktop& desktop, const std::filesystem::path& template_path,
                                        double confidence = 0.8, const ClickCheck& check = {});

}  // namespace sa
