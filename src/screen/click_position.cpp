/*
 * Chooses one screen point from two configured positions by their forms and whether a window is
 * known, keeping no state.
 */
#include "screen/click_position.hpp"

#include "common/error.hpp"

namespace sa {

std::optional<ScreenPoint> _resolve_click_position(const std::optional<WindowRect>& rect, const Position& pixel_pos,
                                                   const Position& rel_pos) {
    using Form = Position::Form;
    // Both checks come first, so a non-array throws even where the other position would decide.
    if (pixel_pos.form == Form::not_array) throw RunError(pixel_pos.error);
    if (rel_pos.form == Form::not_array) throw RunError(rel_pos.error);
    if (!rect) {
        if (pixel_pos.form == Form::absent) return std::nullopt;
        if (pixel_pos.form != Form::pair) throw RunError(pixel_pos.error);
        return pixel_pos.value;
    }
    // Left 100, width 800 and x 0.25 give 300; not_numbers here falls through to pixel_pos without
    // an error.
    if (rel_pos.form == Form::pair)
        return ScreenPoint{rect->left + rel_pos.value.x * rect->width, rect->top + rel_pos.value.y * rect->height};
    if (pixel_pos.form == Form::pair) return ScreenPoint{rect->left + pixel_pos.value.x, rect->top + pixel_pos.value.y};
    if (pixel_pos.form == Form::not_numbers) throw RunError(pixel_pos.error);
    return std::nullopt;
}

}  // namespace sa
