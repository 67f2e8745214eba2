/*
 * Asks the X server for one window's size and offset, then has the offset translated to root
 * coordinates, over a connection made for each call.
 */
#include "platform/linux/listed_geometry.hpp"

#include <X11/Xlib.h>

#include "platform/linux/x_connection.hpp"

namespace sa::platform::x11 {

ListedGeometry listed_geometry(unsigned long id) {
    const Connection connection;
    Display* display = connection.display;
    if (display == nullptr) return {std::nullopt, cannot_open_display()};
    // Xlib's default error handler ends the process, which a window closed in the meantime would
    // otherwise set off.
    const XErrorTrap trap;
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, id, &root, &x, &y, &width, &height, &border, &depth) || trap.caught())
        return {std::nullopt, "XGetGeometry: " + (trap.caught() ? trap.first_error() : std::string("refused"))};
    int screen_x = 0, screen_y = 0;
    Window child = 0;
    // A client at (5, 25) in a frame at (100, 100) gives (110, 150).
    if (!XTranslateCoordinates(display, id, root, x, y, &screen_x, &screen_y, &child) || trap.caught())
        return {std::nullopt,
                "XTranslateCoordinates: " + (trap.caught() ? trap.first_error() : std::string("refused"))};
    return {WindowRect{screen_x, screen_y, static_cast<int>(width), static_cast<int>(height)}, {}};
}

}  // namespace sa::platform::x11
