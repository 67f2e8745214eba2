#pragma once

#include <cstdint>

namespace sa {

// Blocking sleep of a fractional number of seconds; values of zero or less return at once.
void sleep_seconds(double seconds);

// The same, ending on time rather than when the system's timer next wakes the process: for the
// waits of the status sequence, whose sum a user waits on. Its last half millisecond is spent
// awake.
void sleep_seconds_exactly(double seconds);

// The startup delay's sleep: whole seconds; a negative value is refused with a RunError.
void sleep_whole_seconds(std::int64_t seconds);

}  // namespace sa
