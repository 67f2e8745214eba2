#pragma once

#include <optional>

#include "common/geometry.hpp"
#include "config/json.hpp"

namespace sa {

// The point for a position target: fractions of the window first, then a pixel offset from its
// top-left corner; without a window the pixel value is taken as screen coordinates. Null JSON
// values count as absent. A value of a kind the configuration cannot mean (a position that is
// not an array, a pixel element that is not a number) is a RunError.
std::optional<ScreenPoint> _resolve_click_position(const std::optional<WindowRect>& rect, const json& pixel_pos,
                                                   const json& rel_pos);

}  // namespace sa
