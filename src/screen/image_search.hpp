#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "config/json.hpp"
#include "platform/capture.hpp"
#include "platform/input.hpp"

namespace sa {

// A match on the screen: its top-left corner and size, in screen pixels.
struct Box {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// What a locator can say: a box, nothing, or one of the failures the search tells apart.
enum class Located { found, not_found, confidence_refused, unavailable, error };

struct LocateResult {
    Located status = Located::not_found;
    Box box;
    std::string error;
};

// What the search uses of the desktop. The defaults are the real ones; tests put in screens
// kept in memory and record the clicks and waits.
struct ScreenFacilities {
    // The primary locator: the image file and the least score, or none for an exact match.
    std::function<LocateResult(const std::filesystem::path&, std::optional<double>)> locate;
    std::function<bool(std::string& error)> capture_available;
    std::function<std::optional<platform::ScreenImage>(std::string& error)> capture;
    std::function<platform::InputResult(double x, double y)> click;
    std::function<void(double seconds)> sleep;
};

const ScreenFacilities& desktop_facilities();

// The primary locator, on top of `screen`'s capture: coarse to fine, scored at full resolution.
LocateResult locate_on_screen(const std::filesystem::path& image, std::optional<double> confidence,
                              const ScreenFacilities& screen);

// The configured path if it names something that exists, relative paths taken from the
// program folder; none for a path that is not set or names nothing.
std::optional<std::filesystem::path> _resolve_image_path(const json& configured,
                                                         const std::filesystem::path& program_folder);

// Loads the image module, decodes the configured images and makes a first capture and match,
// so that the searches that follow wait for none of them. Quiet: what fails here fails again,
// and is logged, when the search itself runs.
void prepare_image_search(std::initializer_list<const json*> image_paths, const std::filesystem::path& program_folder,
                          const ScreenFacilities& screen = desktop_facilities());

// Looks for the image on the screen in `retries` attempts spread over `timeout` seconds and
// clicks the centre of the first match. True when it clicked.
bool find_and_click_image(const json& image_path, const std::filesystem::path& program_folder,
                          double confidence = 0.8, double timeout = 10, int retries = 3,
                          const ScreenFacilities& screen = desktop_facilities());

// The fallback locator: the whole screen searched at full resolution. Errors of its capture,
// matching or click end the run (RunError).
bool _find_and_click_image_opencv(const std::filesystem::path& template_path, double confidence = 0.8,
                                  const ScreenFacilities& screen = desktop_facilities());

}  // namespace sa
