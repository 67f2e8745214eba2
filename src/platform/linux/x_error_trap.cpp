/*
 * Links the living traps into a stack through outer_ and innermost, which is how the one static
 * handler finds the trap to record an error in.
 */
#include "platform/linux/x_error_trap.hpp"

#include <utility>

namespace sa::platform::x11 {

namespace {

// The trap set last, which the process-wide handler reports to.
XErrorTrap* innermost = nullptr;

}  // namespace

XErrorTrap::XErrorTrap() : outer_(innermost) {
    innermost = this;
    // In a nested trap previous_ is note itself, so restoring it keeps the outer trap working.
    previous_ = XSetErrorHandler(note);
}

XErrorTrap::~XErrorTrap() {
    XSetErrorHandler(previous_);
    innermost = outer_;
}

// Empties the list but leaves caught_ and first_error_ as they are.
std::vector<XID> XErrorTrap::take_resources() { return std::exchange(resources_, {}); }

int XErrorTrap::note(Display* display, XErrorEvent* event) {
    XErrorTrap* trap = innermost;
    if (trap == nullptr) return 0;
    if (!trap->caught_) {
        char text[256] = {};
        XGetErrorText(display, event->error_code, text, sizeof text);
        trap->first_error_ = text[0] != '\0' ? text : "X error " + std::to_string(event->error_code);
        trap->caught_ = true;
    }
    // Later errors add their resource too, repeats included.
    trap->resources_.push_back(event->resourceid);
    return 0;
}

}  // namespace sa::platform::x11
