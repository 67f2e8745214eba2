#include "platform/hit_test.hpp"

namespace sa::platform {

Monitors monitors() { return {false, "monitors: not built yet", {}}; }
WindowAtPoint window_at(int, int) { return {false, "window_at: not built yet", {}}; }
KeyboardFocus keyboard_focus() { return {false, "keyboard_focus: not built yet", {}, true, {}}; }

}  // namespace sa::platform
