// Every call on the tree runs on one worker thread of our own, which owns the COM apartment and
// every object the lookups keep, and the caller waits for it a limited time: a hung messenger
// stalls a cross-process call, and then only that thread waits.
#include <chrono>
#include <thread>

#include "platform/windows/accessibility/msaa.hpp"
#include "platform/windows/wide.hpp"

namespace sa::platform::msaa {

namespace {

// How long a caller waits for one lookup; past it the tree is given up until the worker, stuck in
// the messenger, comes back.
constexpr auto call_limit = std::chrono::seconds(15);
constexpr int call_limit_seconds = 15;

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

bool run_on_worker(std::function<void()> body, std::string& error) {
    Worker* const w = the_worker;
    std::lock_guard serial(w->call);
    std::unique_lock lock(w->mutex);
    // A task that outlived its limit may end later; till then the worker is still inside it.
    if (w->stuck && !w->done) {
        error = "дерево доступности не отвечает с прошлого обращения (ответа не было за " +
                std::to_string(call_limit_seconds) + " сек)";
        return false;
    }
    w->stuck = false;
    w->task = std::make_shared<std::function<void()>>(std::move(body));
    w->done = false;
    w->wake.notify_all();
    if (!w->finished.wait_for(lock, call_limit, [w] { return w->done; })) {
        w->stuck = true;
        error = "дерево доступности не ответило за " + std::to_string(call_limit_seconds) +
                " сек: программа, видимо, не отвечает";
        return false;
    }
    w->task = nullptr;
    return true;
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
        if (!run_on_worker([w, hr] { *hr = w->api.co_initialize(nullptr, COINIT_APARTMENTTHREADED); }, error))
            start_error = error;
        else if (FAILED(*hr)) start_error = hresult_error("CoInitializeEx", *hr);
    });
    return start_error;
}

}  // namespace sa::platform::msaa
