/*
 * Blocks the calling thread for fractional, punctual or whole-second waits.
 */
#include "common/sleep.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "common/error.hpp"

namespace sa {

void sleep_seconds(double seconds) {
    // Written as a negation so that NaN, which compares false with everything, returns at once
    // too.
    if (!(seconds > 0)) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void sleep_seconds_exactly(double seconds) {
    if (!(seconds > 0)) return;
    if (seconds > 60) return sleep_seconds(seconds);
    using clock = std::chrono::steady_clock;
    // A dozen waits a run each woke a few tenths of a millisecond late.
    constexpr auto awake = std::chrono::microseconds(500);
    // The deadline is fixed before sleeping, so a late wake-up shortens the yielding loop instead
    // of lengthening the wait: for 0.3 s the sleep aims at 299.5 ms.
    const auto until =
        clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    std::this_thread::sleep_until(until - awake);
    while (clock::now() < until) std::this_thread::yield();
}

void sleep_whole_seconds(std::int64_t seconds) {
    if (seconds < 0) {
        throw RunError("длительность ожидания не может быть отрицательной: " + std::to_string(seconds));
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

}  // namespace sa
