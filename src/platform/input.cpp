/*
 * Keeps the input settings in one process-wide copy and decides from plain coordinates whether the
 * pointer is in a fail-safe corner, building the result that reports such a stop.
 */
#include "platform/input.hpp"

namespace sa::platform {

namespace {
InputSettings current;
}

void configure_input(const InputSettings& settings) { current = settings; }
const InputSettings& input_settings() { return current; }

// With left 0 and width 1920, x counts as at a side for 0 to 2 and for 1917 to 1919.
bool in_fail_safe_corner(int x, int y, int left, int top, int width, int height) {
    constexpr int reach = 2;
    const bool at_side = x <= left + reach || x >= left + width - 1 - reach;
    const bool at_edge = y <= top + reach || y >= top + height - 1 - reach;
    return at_side && at_edge;
}

bool in_fail_safe_corner_of(int x, int y, const std::vector<WindowRect>& monitors) {
    for (const WindowRect& m : monitors) {
        // The corner test has no outer bounds, so a pointer on a neighbouring monitor would pass
        // it without this check.
        const bool on_it = x >= m.left && x < m.left + m.width && y >= m.top && y < m.top + m.height;
        if (on_it && in_fail_safe_corner(x, y, m.left, m.top, m.width, m.height)) return true;
    }
    return false;
}

InputResult fail_safe_abort(int x, int y) {
    return {.ok = false,
            .aborted = true,
            .error = "автоматизация остановлена: указатель мыши в углу экрана (" + std::to_string(x) + ", " +
                     std::to_string(y) + ")"};
}

}  // namespace sa::platform
