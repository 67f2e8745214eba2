#include "platform/input.hpp"

namespace sa::platform {

namespace {
InputResult not_built() { return {.ok = false, .aborted = false, .error = "not built yet"}; }
}  // namespace

InputResult click(double, double) { return not_built(); }
InputResult key_chord(Key, Key) { return not_built(); }
InputResult key_press(Key) { return not_built(); }

}  // namespace sa::platform
