#pragma once

namespace sa {

// A window's outer rectangle in whole screen pixels.
struct WindowRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// Where a click goes, in screen pixels; fractional when it comes from fractions of a window.
struct ScreenPoint {
    double x = 0;
    double y = 0;
};

}  // namespace sa
