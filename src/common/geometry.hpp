#pragma once

#include <string>

namespace sa {

// A rectangle in whole screen pixels: a window's outer rectangle, or a match on the screen.
struct WindowRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect&) const = default;
};

// Where a click goes, in screen pixels; fractional when it comes from fractions of a window.
struct ScreenPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// A position as the configuration gives it (a pixel offset or fractions of the window),
// converted once. What a value that cannot serve means is decided where it is used, so the
// message that use would end the run with is kept with it.
struct Position {
    enum class Form {
        absent,       // not given, or null
        pair,         // its first two elements convert: `value`
        short_array,  // fewer than two elements
        not_numbers,  // one of the first two elements does not convert
        not_array,    // not an array at all
    };
    Form form = Form::absent;
    ScreenPoint value;
    std::string error;  // for every form but absent and pair
};

}  // namespace sa
