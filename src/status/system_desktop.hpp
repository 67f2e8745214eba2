#pragma once

#include "screen/desktop.hpp"

namespace sa {

// The desktop of the system the program runs on: its window back end, input, clipboard and
// capture, and the image module's search.
Desktop system_desktop();

}  // namespace sa
