#include "platform/input.hpp"

namespace sa::platform {

namespace {
InputSettings current;
}

void configure_input(const InputSettings& settings) { current = settings; }
const InputSettings& input_settings() { return current; }

}  // namespace sa::platform
