#pragma once

#include <optional>

#include "common/geometry.hpp"

namespace sa {

// The point for a position target: fractions of the window first, then a pixel offset from its
// top-left corner; without a window the pixel value is taken as screen coordinates. A value of
// a kind the configuration cannot mean (a position that is not an array, a pixel value used
// without two numbers) is a RunError with the message kept in it.
std::optional<ScreenPoint> _resolve_click_position(const std::optional<WindowRect>& rect, const Position& pixel_pos,
                                                   const Position& rel_pos);

}  // namespace sa
