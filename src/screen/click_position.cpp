#include "screen/click_position.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/error.hpp"
#include "common/text.hpp"
#include "config/values.hpp"

namespace sa {

namespace {

void require_array(const json& value) {
    if (!value.is_null() && !value.is_array())
        throw RunError("координаты клика должны быть массивом, получено: " + quote(value));
}

double pixel(const json& value) {
    if (!value.is_number()) throw RunError("координата клика не число: " + quote(value));
    return value.get<double>();
}

// Numbers and numeric texts; anything else (and a text for infinity or NaN) does not convert.
std::optional<double> fraction(const json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const std::string text(trim(value.get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<ScreenPoint> _resolve_click_position(const std::optional<WindowRect>& rect, const json& pixel_pos,
                                                   const json& rel_pos) {
    require_array(pixel_pos);
    require_array(rel_pos);
    if (!rect) {
        if (pixel_pos.is_null()) return std::nullopt;
        if (pixel_pos.size() < 2) throw RunError("в координатах клика меньше двух чисел: " + quote(pixel_pos));
        return ScreenPoint{pixel(pixel_pos[0]), pixel(pixel_pos[1])};
    }
    if (!rel_pos.is_null() && rel_pos.size() >= 2) {
        const auto fx = fraction(rel_pos[0]);
        const auto fy = fraction(rel_pos[1]);
        if (fx && fy) return ScreenPoint{rect->left + *fx * rect->width, rect->top + *fy * rect->height};
    }
    if (!pixel_pos.is_null() && pixel_pos.size() >= 2)
        return ScreenPoint{rect->left + pixel(pixel_pos[0]), rect->top + pixel(pixel_pos[1])};
    return std::nullopt;
}

}  // namespace sa
