#pragma once

#include <cstdint>
#include <string>

#include "config/json.hpp"

namespace sa {

// Present, and not null, false, zero, an empty text, array or object.
bool is_set(const json& value);

// `pause` as whole seconds: numbers cut toward zero, whole decimal texts, booleans as 1 and 0.
// Anything else, or a value beyond 64 bits, throws RunError.
std::int64_t to_startup_delay(const json& value);

// `image_confidence` as a number: numbers, decimal texts, booleans as 1 and 0; else RunError.
double to_confidence(const json& value);

// A value as it is quoted in a message, cut so that a huge value cannot flood the log.
std::string quote(const json& value);

}  // namespace sa
