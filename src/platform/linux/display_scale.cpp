#include "platform/display_scale.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/linux/display_wait.hpp"

namespace sa::platform {

std::optional<double> display_dpi(const std::optional<WindowRect>&) {
    const x11::DisplayWait wait;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    // The resources come with the connection: no round trip.
    const char* resources = XResourceManagerString(display);
    std::optional<double> dpi;
    if (resources != nullptr) {
        std::istringstream lines(resources);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Xft.dpi:", 0) != 0) continue;
            char* end = nullptr;
            const double value = std::strtod(line.c_str() + 8, &end);
            if (end != line.c_str() + 8 && value >= 24 && value <= 960) dpi = value;
        }
    }
    XCloseDisplay(display);
    return dpi;
}

}  // namespace sa::platform
