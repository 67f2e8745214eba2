// Click positions from any JSON value a configuration can hold, converted as a profile converts
// them, with a window rectangle and without one. The input's first line is the rectangle (left top width height; another one when
// it is not four whole numbers), the rest the JSON text: a two-element array gives the pixel and
// the fraction values, any other value is tried as each and as both.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "config/json_reader.hpp"
#include "config/values.hpp"
#include "fuzz_support.hpp"
#include "screen/click_position.hpp"

namespace {

sa::WindowRect rect_from(std::string_view line) {
    int v[4] = {};
    const char* p = line.data();
    const char* end = line.data() + line.size();
    for (int& n : v) {
        while (p < end && *p == ' ') ++p;
        const auto [next, ec] = std::from_chars(p, end, n);
        if (ec != std::errc()) return {10, 20, 800, 600};
        p = next;
    }
    return {v[0], v[1], v[2], v[3]};
}

void resolve(const std::optional<sa::WindowRect>& rect, const sa::json& pixel, const sa::json& fraction) {
    try {
        const auto point =
            sa::_resolve_click_position(rect, sa::to_pixel_position(pixel), sa::to_fraction_position(fraction));
        if (!rect && pixel.is_null()) fuzz::require(!point, "without a window only a pixel value gives a point");
        if (pixel.is_null() && fraction.is_null()) fuzz::require(!point, "no values, no point");
    } catch (const sa::RunError&) {
        // A value the configuration cannot mean: the run ends with its message.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto [rect_line, text] = fuzz::first_line(input);
    const sa::JsonParseResult parsed = sa::parse_ordered_json(text);
    if (parsed.error) return 0;

    const sa::json& value = parsed.value;
    const sa::json absent;
    std::vector<std::pair<const sa::json*, const sa::json*>> tries = {
        {&value, &absent}, {&absent, &value}, {&value, &value}};
    if (value.is_array() && value.size() == 2) tries.emplace_back(&value[0], &value[1]);
    const sa::WindowRect rect = rect_from(rect_line);
    for (const auto& [pixel, fraction] : tries) {
        resolve(std::nullopt, *pixel, *fraction);
        resolve(rect, *pixel, *fraction);
    }
    return 0;
}
