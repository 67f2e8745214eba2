// Every call on the tree runs on one worker thread of our own, which owns the COM apartment and
// every object the lookups keep, and the caller waits for it a limited time: a hung messenger
// stalls a cross-process call, and then only that thread waits.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/windows/accessibility/msaa.hpp"
#include "platform/windows/wide.hpp"

namespace sa::platform::msaa {

namespace {

// How long the apartment's start may take: it loads COM's own parts, once.
constexpr double start_limit = TREE_LIMIT;

Worker* the_worker = nullptr;
std::string start_error;  // why the facility cannot be used, once starting failed
std::once_flag started;

void worker_loop(Worker* w) {
    for (;;) {
        std::shared_ptr<std::function<void()>> task;
        {
            std::unique_lock lock(w->mutex);
            w->wake.wait(lock, [&] { return w->task != nullptr && !w->done; });
            task = w->task;
        }
        (*task)();
        {
            std::lock_guard lock(w->mutex);
            w->done = true;
        }
        w->finished.notify_all();
    }
}

}  // namespace

Worker* worker() { return the_worker; }

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g сек", seconds);
    return text;
}

Ran run_on_worker(std::function<void()> body, double limit, std::string& error, double spent) {
    Worker* const w = the_worker;
    std::unique_lock lock(w->mutex);
    // A task that outlived its limit may end later; till then the worker is still inside it.
    if (w->stuck && !w->done) {
        error = "дерево доступности не отвечает с прошлого обращения: программа так и не ответила";
        return Ran::busy;
    }
    w->stuck = false;
    w->task = std::make_shared<std::function<void()>>(std::move(body));
    w->done = false;
    w->wake.notify_all();
    // At least a moment, for a body that ends at once because its own deadline has passed.
    const double wait = std::max(limit - spent, 0.05);
    if (!w->finished.wait_for(lock, std::chrono::duration<double>(wait), [w] { return w->done; })) {
        w->stuck = true;
        error = "дерево доступности не ответило за " + seconds_text(limit) + ": программа, видимо, не отвечает";
        return Ran::timed_out;
    }
    w->task = nullptr;
    return Ran::done;
}

std::string start() {
    std::call_once(started, [] {
        auto* w = new Worker;
        if (start_error = load_api(w->api); !start_error.empty()) return;
        std::thread(worker_loop, w).detach();
        the_worker = w;
        // The worker's own apartment: the objects it gets live and are called there only.
        auto hr = std::make_shared<HRESULT>(E_FAIL);
        std::string error;
        std::lock_guard serial(w->call);
        if (run_on_worker([w, hr] { *hr = w->api.co_initialize(nullptr, COINIT_APARTMENTTHREADED); }, start_limit,
                          error) != Ran::done)
            start_error = error;
        else if (FAILED(*hr)) start_error = hresult_error("CoInitializeEx", *hr);
    });
    return start_error;
}

}  // namespace sa::platform::msaa
