/*
 * Checks how a window rectangle, a pixel pair and a fraction pair are combined into one click
 * point. Each case goes through resolve, which converts the two JSON values first and hands the
 * results to the function under test. The tests cover the precedence between the two forms, the
 * values that end in sa::RunError, and the length of the error text.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "config/values.hpp"
#include "screen/click_position.hpp"

namespace {

using sa::json;
using sa::WindowRect;

// The values as the configuration gives them, converted as the profile converts them.
std::optional<sa::ScreenPoint> resolve(const std::optional<WindowRect>& rect, const json& pixel, const json& rel) {
    return sa::_resolve_click_position(rect, sa::to_pixel_position(pixel), sa::to_fraction_position(rel));
}

TEST(ClickPosition, FractionsFirstThenPixelsThenNothing) {
    // An offset origin and unequal sides keep the axes apart: 0.5 * 800 + 100 = 500 and 0.25 * 600
    // + 200 = 350, while pixels {10, 20} only add the origin and give {110, 220}.
    const std::optional<WindowRect> rect = WindowRect{100, 200, 800, 600};
    struct Row {
        const char* name;
        std::optional<WindowRect> rect;
        json pixel, rel;
        std::optional<std::pair<double, double>> point;
    };
    const std::vector<Row> rows = {
        {"fractions win over pixels", rect, json{10, 20}, json{0.5, 0.25}, {{500, 350}}},
        {"numeric texts convert", rect, nullptr, json{" 0.5", "1e-1"}, {{500, 260}}},
        {"bad fraction falls to pixels", rect, json{10, 20}, json{"left", 0.5}, {{110, 220}}},
        {"NaN text is no number", rect, json{10, 20}, json{"nan", 0.5}, {{110, 220}}},
        {"fractions outside the window", rect, nullptr, json{1.5, -0.5}, {{1300, -100}}},
        {"extra elements ignored", rect, json{1, 2, 3}, nullptr, {{101, 202}}},
        {"one pixel element", rect, json{10}, nullptr, std::nullopt},
        {"one fraction element, no pixels", rect, nullptr, json{0.5}, std::nullopt},
        {"nothing given", rect, nullptr, nullptr, std::nullopt},
        {"no window: pixels are screen points", std::nullopt, json{10, 20}, json{0.5, 0.5}, {{10, 20}}},
        {"no window, fractions only", std::nullopt, nullptr, json{0.5, 0.5}, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto got = resolve(row.rect, row.pixel, row.rel);
        ASSERT_EQ(got.has_value(), row.point.has_value()) << row.name;
        // Past the assertion above both optionals agree, so a row without a point must leave here
        // before either is dereferenced.
        if (!got) continue;
        EXPECT_DOUBLE_EQ(got->x, row.point->first) << row.name;
        EXPECT_DOUBLE_EQ(got->y, row.point->second) << row.name;
    }
}

TEST(ClickPosition, ValuesTheConfigurationCannotMeanEndTheRun) {
    const std::optional<WindowRect> rect = WindowRect{0, 0, 100, 100};
    // A numeric text is refused for pixels, although the table above accepts one as a fraction.
    EXPECT_THROW(resolve(rect, json{"10", 20}, nullptr), sa::RunError);
    EXPECT_THROW(resolve(rect, json(12), nullptr), sa::RunError);
    // Without a window one element is an error; with a window the table above expects the same
    // value to give no point.
    EXPECT_THROW(resolve(std::nullopt, json{10}, nullptr), sa::RunError);
}

TEST(ClickPosition, AHugeValueIsQuotedCutInTheError) {
    const json huge = {std::string(1'000'000, 'x'), 1};
    for (const json& value : {huge, json{huge}, json(std::string(1'000'000, 'y'))}) {
        try {
            resolve(std::nullopt, value, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const sa::RunError& e) {
            // The value holds a million characters, so this bound holds only if the quotation is
            // cut.
            EXPECT_LE(std::string(e.what()).size(), 300u);
        }
    }
}

}  // namespace
