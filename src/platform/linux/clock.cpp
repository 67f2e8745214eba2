/*
 * Formats the current local time to the second, or gives zeros in the same shape when that fails.
 */
#include "platform/clock.hpp"

#include <ctime>

namespace sa::platform {

std::string local_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char buf[32];
    if (::localtime_r(&now, &local) == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        return "0000-00-00 00:00:00";
    }
    return buf;
}

}  // namespace sa::platform
