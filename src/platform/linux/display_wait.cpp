/*
 * Keeps a count of live waits and one shared deadline, both under one mutex, for a single detached
 * thread. The constructor raises the count and sets the deadline, the destructor lowers the count,
 * and both wake the thread. It ends the process when the deadline passes with the count above
 * zero.
 */
#include "platform/linux/display_wait.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/waits.hpp"

namespace sa::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    int depth = 0;
    Clock::time_point deadline;
};

// Never destroyed: the watchdog thread waits on it until the process ends.
Watch& watch() {
    static Watch* w = new Watch;
    return *w;
}

[[noreturn]] void keep_watch() {
    Watch& w = watch();
    std::unique_lock lock(w.mutex);
    for (;;) {
        if (w.depth == 0) {
            w.changed.wait(lock);
            continue;
        }
        // The mutex is free during the wait, so the last wait may have ended or a newer one moved
        // the deadline; both are checked again before the process is ended.
        if (w.changed.wait_until(lock, w.deadline) == std::cv_status::timeout && w.depth > 0 &&
            Clock::now() >= w.deadline)
            end_for_lost_desktop(DesktopLoss::Kind::not_answering, XDisplayName(nullptr));
    }
}

}  // namespace

DisplayWait::DisplayWait() {
    Watch& w = watch();
    const std::lock_guard lock(w.mutex);
    if (!w.started) {
        std::thread(keep_watch).detach();
        w.started = true;
    }
    ++w.depth;
    // A nested wait moves the deadline for the outer ones too, and its end does not move it back.
    w.deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(DISPLAY_WAIT_LIMIT));
    w.changed.notify_one();
}

DisplayWait::~DisplayWait() {
    Watch& w = watch();
    const std::lock_guard lock(w.mutex);
    --w.depth;
    w.changed.notify_one();
}

}  // namespace sa::platform::x11
