/*
 * Reads the desktop's DPI from the Xft.dpi lines of the X resource string, over a connection
 * opened for the call; the rectangle passed in plays no part in the answer.
 */
#include "platform/display_scale.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/linux/x_connection.hpp"

namespace sa::platform {

std::optional<double> display_dpi(const std::optional<WindowRect>&) {
    const x11::Connection connection;
    Display* display = connection.display;
    if (display == nullptr) return std::nullopt;
    // The resources came with the connection as it opened: no round trip.
    const char* resources = XResourceManagerString(display);
    std::optional<double> dpi;
    if (resources != nullptr) {
        std::istringstream lines(resources);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Xft.dpi:", 0) != 0) continue;
            char* end = nullptr;
            const double value = std::strtod(line.c_str() + 8, &end);
            // Text that is no number, or a value outside 24 to 960, leaves an earlier match
            // standing; of several good lines the last wins.
            if (end != line.c_str() + 8 && value >= 24 && value <= 960) dpi = value;
        }
    }
    return dpi;
}

}  // namespace sa::platform
