// A window's rectangle as `wmctrl -l -G` lists it, read from the X server without starting
// wmctrl again.
#pragma once

#include <optional>
#include <string>

#include "common/geometry.hpp"

namespace sa::platform::x11 {

// wmctrl lists a client window's size from XGetGeometry and its corner as XTranslateCoordinates
// carries the window's offset in its parent (the frame) from the window to the root: under a
// reparenting window manager that is the client's corner on the screen shifted once more by its
// place in the frame (openbox: the border's width across, the title bar's height down). Those
// calls, on window `id`: the same numbers. None, with the call and the X error's text, when the
// window is gone or the display cannot be opened.
struct ListedGeometry {
    std::optional<WindowRect> rect;
    std::string error;
};
ListedGeometry listed_geometry(unsigned long id);

}  // namespace sa::platform::x11
