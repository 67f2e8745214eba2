#include "platform/press_watch.hpp"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/windows/wide.hpp"

namespace sa::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Press> presses;
    bool ready = false;  // the hook is set, or `error` says why it is not
    std::string error;
    UINT down = WM_LBUTTONDOWN;  // the primary button's message, WM_RBUTTONDOWN where they are swapped
    Clock::time_point start;
};

// A hook procedure has no argument of its own: the one watch of the process.
Queue* watched = nullptr;

// Called in the hook thread for every pointer event of the desktop, before it goes on: it must
// return at once (the system skips a hook that keeps it waiting), so it only notes the place.
LRESULT CALLBACK on_mouse(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION && watched != nullptr && message == watched->down) {
        const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
        const double seconds = std::chrono::duration<double>(Clock::now() - watched->start).count();
        const std::lock_guard lock(watched->mutex);
        watched->presses.push_back({int(info->pt.x), int(info->pt.y), seconds});
        watched->changed.notify_one();
    }
    return CallNextHookEx(nullptr, code, message, data);
}

// The hook lives on a thread with a message loop, as the system calls it through that loop.
void hook_thread(Queue& queue) {
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue, for WM_QUIT
    HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, on_mouse, GetModuleHandleW(nullptr), 0);
    {
        const std::lock_guard lock(queue.mutex);
        if (hook == nullptr) queue.error = system_error("SetWindowsHookExW(WH_MOUSE_LL)");
        queue.ready = true;
        queue.changed.notify_one();
    }
    if (hook == nullptr) return;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    UnhookWindowsHookEx(hook);
}

}  // namespace

PressWatchEnd watch_presses(double seconds, double tick_seconds, const std::function<bool(const Press&)>& press,
                            const std::function<bool()>& tick) {
    using How = PressWatchEnd::How;
    Queue queue;
    queue.start = Clock::now();
    // The hook reports the buttons as the hardware names them.
    if (GetSystemMetrics(SM_SWAPBUTTON) != 0) queue.down = WM_RBUTTONDOWN;
    watched = &queue;
    DWORD thread_id = 0;
    std::thread hooker([&] {
        thread_id = GetCurrentThreadId();
        hook_thread(queue);
    });
    {
        std::unique_lock lock(queue.mutex);
        queue.changed.wait(lock, [&] { return queue.ready; });
    }
    if (!queue.error.empty()) {
        hooker.join();
        watched = nullptr;
        return {How::unavailable, queue.error};
    }
    const auto end = queue.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(tick_seconds));
    PressWatchEnd result{How::time_up, {}};
    bool going = tick();
    auto next_tick = queue.start + every;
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
    PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
    hooker.join();
    watched = nullptr;
    return result;
}

}  // namespace sa::platform
