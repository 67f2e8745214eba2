#include "desktop/window.hpp"

namespace sa {

// No window back end is built in yet: no window can be found or activated.
bool focus_window(const std::string&, std::optional<platform::ProcessId>) { return false; }

std::optional<WindowRect> get_window_rect(const std::string&, std::optional<platform::ProcessId>) {
    return std::nullopt;
}

}  // namespace sa
