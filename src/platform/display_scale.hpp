#pragma once

#include <optional>

#include "common/geometry.hpp"

namespace sa::platform {

// The dots per inch the desktop draws at, where `window` lies when one is given: on X11 the
// Xft.dpi resource, which desktops set from their scale; on Windows the DPI of the monitor at the
// rectangle's centre, else the system's. None when the desktop does not say (96 is 100 %).
std::optional<double> display_dpi(const std::optional<WindowRect>& window);

}  // namespace sa::platform
