// One capture of the whole screen, as each image search takes it: with MIT-SHM, and with the
// plain XGetImage that serves when shared memory cannot be used.
//
// The displays are given by SA_BENCH_DISPLAY_SHM and SA_BENCH_DISPLAY_NO_SHM (scripts/bench.sh
// starts them: 1920x1080, the second without the MIT-SHM extension).

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdlib>
#include <string>

#include "platform/capture.hpp"

namespace {

// Empty when `name` is a display of that size that has MIT-SHM exactly when `shm`.
std::string check_display(const char* name, bool shm) {
    Display* display = XOpenDisplay(name);
    if (display == nullptr) return std::string("XOpenDisplay: cannot open display ") + name;
    const bool has_shm = XShmQueryExtension(display);
    const int w = DisplayWidth(display, DefaultScreen(display));
    const int h = DisplayHeight(display, DefaultScreen(display));
    XCloseDisplay(display);
    if (has_shm != shm) return std::string(name) + (shm ? " has no MIT-SHM" : " has MIT-SHM");
    if (w != 1920 || h != 1080) return std::string(name) + " is not 1920x1080";
    return {};
}

void capture(benchmark::State& state, const char* variable, bool shm) {
    const char* name = std::getenv(variable);
    if (name == nullptr) {
        state.SkipWithError((std::string(variable) + " is not set").c_str());
        return;
    }
    if (const std::string wrong = check_display(name, shm); !wrong.empty()) {
        state.SkipWithError(wrong.c_str());
        return;
    }
    ::setenv("DISPLAY", name, 1);
    // A desktop always has clients. On a display with none, Xvfb answers a new connection only
    // about 120 ms after the last one closed, which would be timed instead of the capture.
    Display* bystander = XOpenDisplay(name);
    std::string error;
    for (auto _ : state) {
        auto image = sa::platform::capture_screen(error);
        if (!image) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(image->bgra.data());
    }
    if (bystander != nullptr) XCloseDisplay(bystander);
}

}  // namespace

BENCHMARK_CAPTURE(capture, 1920x1080_mit_shm, "SA_BENCH_DISPLAY_SHM", true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(capture, 1920x1080_xgetimage, "SA_BENCH_DISPLAY_NO_SHM", false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
