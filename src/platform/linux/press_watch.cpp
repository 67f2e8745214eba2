#include "platform/press_watch.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/linux/display_wait.hpp"
#include "platform/linux/x_error_trap.hpp"

namespace sa::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Press> presses;
};

// The thread that takes each press off the display as it comes: it has a connection of its own
// and makes only requests that cannot fail (no error handler of the process is touched there).
void take_presses(Display* display, int opcode, int stop_fd, Clock::time_point start, Queue& queue) {
    const Window root = DefaultRootWindow(display);
    // Raw events carry the device's button, before the user's mapping (a left-handed swap).
    unsigned char map[256] = {};
    const int buttons = XGetPointerMapping(display, map, sizeof map);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie))
                continue;
            if (cookie->evtype == XI_RawButtonPress) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                const int physical = raw->detail;
                const int logical = physical >= 1 && physical <= buttons ? map[physical - 1] : physical;
                Window root_return = 0, child = 0;
                int x = 0, y = 0, wx = 0, wy = 0;
                unsigned int mask = 0;
                bool placed = false;
                if (logical == 1) {
                    const x11::DisplayWait wait;
                    placed = XQueryPointer(display, root, &root_return, &child, &x, &y, &wx, &wy, &mask);
                }
                if (placed) {
                    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                    const std::lock_guard lock(queue.mutex);
                    queue.presses.push_back({x, y, seconds});
                    queue.changed.notify_one();
                }
            }
            XFreeEventData(display, cookie);
        }
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
    }
}

}  // namespace

PressWatchEnd watch_presses(double seconds, double tick_seconds, const std::function<bool(const Press&)>& press,
                            const std::function<bool()>& tick) {
    using How = PressWatchEnd::How;
    Display* display = nullptr;
    {
        const x11::DisplayWait wait;
        display = XOpenDisplay(nullptr);
    }
    if (display == nullptr) {
        const char* name = XDisplayName(nullptr);
        return {How::unavailable, std::string("XOpenDisplay: cannot open display \"") + (name ? name : "") + "\""};
    }
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 2;
    bool selected = false;
    std::string why;
    {
        const x11::DisplayWait wait;
        const x11::XErrorTrap errors;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
            why = "XQueryExtension(XInputExtension): the X server has no XInput extension";
        } else if (XIQueryVersion(display, &major, &minor) != Success || major < 2) {
            why = "XIQueryVersion: the X server offers XInput " + std::to_string(major) + "." + std::to_string(minor) +
                  ", raw events need 2.0";
        } else {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_RawButtonPress);
            XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
            XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
            XSync(display, False);
            if (errors.caught()) why = "XISelectEvents(XI_RawButtonPress): " + errors.first_error();
            else selected = true;
        }
    }
    if (!selected) {
        XCloseDisplay(display);
        return {How::unavailable, why};
    }
    const int stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0) {
        const std::string text = std::string("eventfd: ") + std::strerror(errno);
        XCloseDisplay(display);
        return {How::unavailable, text};
    }
    Queue queue;
    const Clock::time_point start = Clock::now();
    std::thread taker(take_presses, display, opcode, stop_fd, start, std::ref(queue));
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(tick_seconds));
    PressWatchEnd result{How::time_up, {}};
    bool going = tick();
    auto next_tick = start + every;
    if (!going) result.how = How::stopped;
    while (going) {
        std::unique_lock lock(queue.mutex);
        queue.changed.wait_until(lock, std::min(end, next_tick), [&] { return !queue.presses.empty(); });
        if (!queue.presses.empty()) {
            const Press p = queue.presses.front();
            queue.presses.pop_front();
            lock.unlock();
            if (!press(p)) {
                result.how = How::stopped;
                break;
            }
            continue;
        }
        lock.unlock();
        const auto now = Clock::now();
        if (now >= end) break;
        if (now >= next_tick) {
            if (!tick()) {
                result.how = How::stopped;
                break;
            }
            next_tick = Clock::now() + every;
        }
    }
    const std::uint64_t one = 1;
    while (::write(stop_fd, &one, sizeof one) < 0 && errno == EINTR) {}
    taker.join();
    ::close(stop_fd);
    {
        const x11::DisplayWait wait;
        XCloseDisplay(display);
    }
    return result;
}

}  // namespace sa::platform
