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
    WindowRect box;
    double score = 0;
    std::string error;  // the module's message when the search itself failed
};
enum class Search { fast, exhaustive };
ScreenMatch match_on_screen(const sa_cv_api* api, const sa_cv_template* image, const platform::ScreenImage& shot,
                            Search search, double confidence);

// The primary locator, on top of the desktop's capture: coarse to fine, scored at full resolution.
LocateResult locate_on_screen(const Desktop& desktop, const std::filesystem::path& image, double confidence);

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
// clicks the centre of the first match. True when it clicked.
bool find_and_click_image(const Desktop& desktop, const std::string& image_path,
                          const std::filesystem::path& program_folder, double confidence = 0.8, double timeout = 10,
                          int retries = 3);

// The fallback locator: the whole screen searched at full resolution. Errors of its capture,
// matching or click end the run (RunError).
bool _find_and_click_image_opencv(const Desktop& desktop, const std::filesystem::path& template_path,
                                  double confidence = 0.8);

}  // namespace sa
