#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sa::platform {

// The whole virtual screen, or a rectangle of it, as 8-bit blue-green-red-alpha pixels, rows top
// to bottom, no padding between rows. Pixel (0, 0) is screen point (origin_x, origin_y).
struct ScreenImage {
    int width = 0;
    int height = 0;
    int origin_x = 0;
    int origin_y = 0;
    std::vector<std::uint8_t> bgra;
    // The whole screen a rectangle's capture is part of, in screen points; width 0: the image is
    // the whole screen.
    int screen_left = 0;
    int screen_top = 0;
    int screen_width = 0;
    int screen_height = 0;
};

// A rectangle of the screen, in screen points.
struct ScreenArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// True when a capture can be attempted at all (a display is there); else the reason.
bool capture_available(std::string& error);

// On failure: none, with the call and the system's text in `error`.
std::optional<ScreenImage> capture_screen(std::string& error);

// The part of `area` that lies on the screen, which costs the copy of that part alone. An area
// with no pixel on the screen is a failure, as is any of the whole capture's.
std::optional<ScreenImage> capture_area(const ScreenArea& area, std::string& error);

}  // namespace sa::platform
