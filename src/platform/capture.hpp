#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sa::platform {

// The whole virtual screen as 8-bit blue-green-red-alpha pixels, rows top to bottom, no
// padding between rows. Pixel (0, 0) is screen point (origin_x, origin_y).
struct ScreenImage {
    int width = 0;
    int height = 0;
    int origin_x = 0;
    int origin_y = 0;
    std::vector<std::uint8_t> bgra;
};

// True when a capture can be attempted at all (a display is there); else the reason.
bool capture_available(std::string& error);

// On failure: none, with the call and the system's text in `error`.
std::optional<ScreenImage> capture_screen(std::string& error);

}  // namespace sa::platform
