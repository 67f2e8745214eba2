#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "platform/capture.hpp"

namespace sa::platform::x11 {

// A ZPixmap image as the capture facility gives it: blue, green, red, alpha 255 per pixel.
// `colours` is null for a visual whose pixels carry their colour in the image's masks
// (TrueColor, DirectColor); for an indexed one it is the visual's colours by pixel value, and a
// pixel past its end comes out black.
ScreenImage to_bgra(const XImage& image, const std::vector<XColor>* colours);

// The image of `screen`'s `visual`, with an indexed visual's colours asked of the server.
ScreenImage screen_to_bgra(Display* display, int screen, const Visual* visual, const XImage& image);

}  // namespace sa::platform::x11
