#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace sa::platform::x11 {

// Xlib reports a failed request through one process-wide handler, not through the call's
// result, and its default handler ends the process. While a trap lives, the errors of every
// connection are kept in it instead; when it goes, the handler before it is back. Traps nest,
// each ending before the one it was set inside; the errors go to the innermost.
class XErrorTrap {
public:
    XErrorTrap();
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Whether an error came while the trap was set, and the first one's text, as Xlib words it
    // ("BadAccess (attempt to access private resource denied)").
    bool caught() const { return caught_; }
    const std::string& first_error() const { return first_error_; }

    // The resources the errors named since the last call (a window that went away, say).
    std::vector<XID> take_resources();

private:
    static int note(Display* display, XErrorEvent* event);

    XErrorHandler previous_ = nullptr;
    XErrorTrap* outer_ = nullptr;
    bool caught_ = false;
    std::string first_error_;
    std::vector<XID> resources_;
};

}  // namespace sa::platform::x11
