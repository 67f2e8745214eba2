/*
 * Takes a picture of the X screen, whole or clipped to an area, and hands it back as a
 * ScreenImage, or as nullopt with the reason in the caller's error string. Both public capture
 * functions go through one private routine, which asks for the shared-memory path first and opens
 * a connection of its own when that path was not attempted. The availability check does no more
 * than open a display, so a capture can still fail after it has said yes.
 */
#include "platform/capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

#include "platform/linux/display_wait.hpp"
#include "platform/linux/pixels.hpp"
#include "platform/linux/shm_capture.hpp"
#include "platform/linux/x_connection.hpp"
#include "platform/linux/x_error_trap.hpp"

namespace sa::platform {

namespace {

std::string display_name() {
    const char* name = XDisplayName(nullptr);
    return name != nullptr && name[0] != '\0' ? std::string("\"") + name + "\"" : "(DISPLAY is not set)";
}

struct ImageDeleter {
    void operator()(XImage* image) const {
        if (image != nullptr) XDestroyImage(image);
    }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

}  // namespace

bool capture_available(std::string& error) {
    const x11::Connection connection;
    if (connection.display == nullptr) {
        error = "XOpenDisplay: cannot open display " + display_name();
        return false;
    }
    return true;
}

namespace {

// One capture, of the whole screen or the part of `area` on it: through the kept shared segment,
// else the plain request, as a server on another host, or one without MIT-SHM, copies the
// pixels into the reply.
std::optional<ScreenImage> capture(const ScreenArea* area, std::string& error) {
    const x11::DisplayWait wait;
    // Once attempted is set, this path's answer is final: its failure goes to the caller and
    // XGetImage is not tried.
    x11::SharedCapture shared = x11::capture_shared(area);
    if (shared.attempted) {
        if (!shared.image) error = shared.error;
        return std::move(shared.image);
    }

    const x11::Connection connection;
    Display* display = connection.display;
    if (display == nullptr) {
        error = "XOpenDisplay: cannot open display " + display_name();
        return std::nullopt;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    Visual* visual = DefaultVisual(display, screen);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    ScreenArea part{0, 0, width, height};
    if (area != nullptr) {
        const auto clipped = x11::clip_to_screen(*area, width, height, error);
        if (!clipped) return std::nullopt;
        part = *clipped;
    }

    ImagePtr image;
    {
        // Xlib's default handler ends the process on a protocol error such as BadMatch, so the
        // trap must be in place before the request goes out.
        const x11::XErrorTrap trap;
        image.reset(XGetImage(display, root, part.left, part.top, static_cast<unsigned>(part.width),
                              static_cast<unsigned>(part.height), AllPlanes, ZPixmap));
        // Waits until the server has handled what was sent, so that an error has arrived before
        // the trap is asked.
        XSync(display, False);
        if (image == nullptr || trap.caught()) {
            error = "XGetImage failed" + (trap.caught() ? ": " + trap.first_error() : std::string());
            if (!shared.unavailable.empty()) error += " (MIT-SHM unused: " + shared.unavailable + ")";
            return std::nullopt;
        }
    }
    ScreenImage out = x11::screen_to_bgra(display, screen, visual, *image);
    if (area != nullptr) {
        // The clipped corner, which can differ from the one asked for.
        out.origin_x = part.left, out.origin_y = part.top;
        out.screen_width = width, out.screen_height = height;
    }
    return out;
}

}  // namespace

std::optional<ScreenImage> capture_screen(std::string& error) { return capture(nullptr, error); }

std::optional<ScreenImage> capture_area(const ScreenArea& area, std::string& error) { return capture(&area, error); }

}  // namespace sa::platform
