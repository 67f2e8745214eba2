#include "common/sleep.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "common/error.hpp"

namespace sa {

void sleep_seconds(double seconds) {
    if (!(seconds > 0)) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void sleep_whole_seconds(std::int64_t seconds) {
    if (seconds < 0) {
        throw RunError("длительность ожидания не может быть отрицательной: " + std::to_string(seconds));
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

}  // namespace sa
