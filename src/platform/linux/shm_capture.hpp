#pragma once

#include <optional>
#include <string>

#include "platform/capture.hpp"

namespace sa::platform::x11 {

// A capture through the MIT-SHM segment kept for the rest of the run.
struct SharedCapture {
    // False when this display gives no shared segment, or did not open: the plain request serves.
    bool attempted = false;
    std::optional<ScreenImage> image;  // when attempted: the screen, or none and `error`
    std::string error;
    std::string unavailable;  // why the display gives no shared segment, when it said
};

// The whole screen, or the part of `area` on it (none on it: a failure, `attempted` set).
SharedCapture capture_shared(const ScreenArea* area = nullptr);

// The part of `area` on a screen of this size, or none (with why in `error`) when no pixel of it is.
std::optional<ScreenArea> clip_to_screen(const ScreenArea& area, int width, int height, std::string& error);

}  // namespace sa::platform::x11
