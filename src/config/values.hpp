#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/geometry.hpp"
#include "config/json.hpp"
#include "config/profile.hpp"

namespace sa {

// Present, and not null, false, zero, an empty text, array or object.
bool is_set(const json& value);

// `pause` as whole seconds: numbers cut toward zero, whole decimal texts, booleans as 1 and 0.
// Anything else, or a value beyond 64 bits, throws RunError.
std::int64_t to_startup_delay(const json& value);

// `image_confidence` as a number: numbers, decimal texts, booleans as 1 and 0; else RunError.
double to_confidence(const json& value);

// A target's values as the sequence uses them. A position that is not an array, and a pixel
// value whose first two elements are not numbers, keep the message that ends the run when the
// value is used; fractions that do not convert are passed over there.
Position to_pixel_position(const json& value);
Position to_fraction_position(const json& value);
ImageValue to_image_value(const json& value);
// `key` names the value in its messages. A value of another shape keeps the message that ends the run.
AccessibleValue to_accessible_value(const json& value, std::string_view key);

// A value as it is quoted in a message, cut so that a huge value cannot flood the log.
std::string quote(const json& value);

}  // namespace sa
