#include "platform/capture.hpp"

namespace sa::platform {

bool capture_available(std::string& error) {
    error = "not built yet";
    return false;
}

std::optional<ScreenImage> capture_screen(std::string& error) {
    error = "not built yet";
    return std::nullopt;
}

}  // namespace sa::platform
