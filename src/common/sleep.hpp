#pragma once

#include <cstdint>

namespace sa {

// Blocking sleep of a fractional number of seconds; values of zero or less return at once.
void sleep_seconds(double seconds);

// The startup delay's sleep: whole seconds; a negative value is refused with a RunError.
void sleep_whole_seconds(std::int64_t seconds);

}  // namespace sa
