// The pointer's primary button as the user presses it anywhere on the desktop, watched without
// grabbing anything, so that every press still goes where the user meant it (X: XInput 2's raw
// button events on the root window; Windows: a low-level mouse hook).
#pragma once

#include <functional>
#include <string>

namespace sa::platform {

struct Press {
    int x = 0;  // where the pointer was, in screen points
    int y = 0;
    double seconds = 0;  // since the watch began
};

// How a watch ended: `press` or `tick` asked it to stop, the time was up, or the desktop offers
// no way to watch (no X display, no XInput 2, no hook), `error` naming the call.
struct PressWatchEnd {
    enum class How { stopped, time_up, unavailable } how = How::time_up;
    std::string error;
};

// Watches for `seconds`. `press` is called with each press of the primary button (the left one,
// the right one where the buttons are swapped) in the caller's thread, in order; the place is taken
// as the press comes, so a slow `press` does not move the next one. `tick` is called once as
// soon as presses are watched (a press from then on is seen), then about every `tick_seconds`
// in between. Either returns false to stop.
PressWatchEnd watch_presses(double seconds, double tick_seconds, const std::function<bool(const Press&)>& press,
                            const std::function<bool()>& tick);

}  // namespace sa::platform
