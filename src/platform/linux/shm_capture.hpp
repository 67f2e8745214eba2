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

SharedCapture capture_shared();

}  // namespace sa::platform::x11
