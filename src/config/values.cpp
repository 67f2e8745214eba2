/*
 * Converts raw JSON values of a configuration block into the typed values a profile holds, with
 * two ways of reporting bad input. The delay and confidence conversions throw RunError at once,
 * while the conversions for click targets return a result that carries the problem, so that it
 * matters only if that target form is used. Image and accessible values pass through is_set first,
 * so an empty or zero value counts as not configured, and messages show the offending value
 * through quote.
 */
#include "config/values.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/error.hpp"
#include "common/text.hpp"

namespace sa {

namespace {

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    // Parsed as unsigned so that the most negative 64-bit value still fits.
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // from_chars stops at the first character it cannot use, so comparing the end refuses texts
    // such as 60s or 1.5 instead of taking their leading digits.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side reaches one further than the positive: 9223372036854775808 is refused, but
    // with a minus sign it is accepted.
    if (magnitude > max + (negative ? 1 : 0)) return std::nullopt;
    // The magnitude max + 1 has no positive signed form to negate, so the minimum is returned
    // directly.
    if (negative)
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

Position not_an_array(const json& value) {
    return {Position::Form::not_array, {}, "координаты клика должны быть массивом, получено: " + quote(value)};
}

// Numbers and numeric texts; anything else (and a text for infinity or NaN) does not convert.
std::optional<double> fraction(const json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    // strtod needs a terminated string, which a trimmed view into the original text does not give.
    const std::string text(trim(value.get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    // strtod sets errno on a range error but does not clear it on success, so a leftover value
    // would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

Position to_pixel_position(const json& value) {
    if (value.is_null()) return {};
    if (!value.is_array()) return not_an_array(value);
    if (value.size() < 2)
        return {Position::Form::short_array, {}, "в координатах клика меньше двух чисел: " + quote(value)};
    // Numeric texts are refused here, unlike in to_fraction_position: ["10", "20"] gives
    // not_numbers, while ["0.5", "0.25"] converts there. Elements past the second are ignored in
    // both.
    for (std::size_t i = 0; i < 2; ++i)
        if (!value[i].is_number())
            return {Position::Form::not_numbers, {}, "координата клика не число: " + quote(value[i])};
    return {Position::Form::pair, {value[0].get<double>(), value[1].get<double>()}, {}};
}

Position to_fraction_position(const json& value) {
    if (value.is_null()) return {};
    if (!value.is_array()) return not_an_array(value);
    if (value.size() < 2) return {Position::Form::short_array, {}, {}};
    const auto fx = fraction(value[0]);
    const auto fy = fraction(value[1]);
    if (!fx || !fy) return {Position::Form::not_numbers, {}, {}};
    return {Position::Form::pair, {*fx, *fy}, {}};
}

ImageValue to_image_value(const json& value) {
    if (!is_set(value)) return {};
    // A value such as 42 still counts as set, with its quoted form kept for the message, so it is
    // not mistaken for an absent image.
    if (!value.is_string()) return {true, false, quote(value)};
    return {true, true, value.get<std::string>()};
}

namespace {

// Why the value cannot serve, or empty; fills `query` as it goes.
std::string read_query(const json& value, platform::ElementQuery& query) {
    // Reading stops at the first bad member, so after a failure the query may hold the members
    // read before it.
    if (!value.is_object()) return "должен быть объектом с name, role, id или index, а не " + quote(value);
    for (const auto& [member, v] : value.items()) {
        if (member == "name" || member == "id") {
            if (!v.is_string()) return member + " должен быть строкой, а не " + quote(v);
            (member == "name" ? query.name : query.id) = v.get<std::string>();
        } else if (member == "role") {
            const auto& roles = platform::ACCESSIBLE_ROLES;
            if (!v.is_string() || std::find(roles.begin(), roles.end(), v.get<std::string>()) == roles.end()) {
                std::string known;
                for (const auto role : roles) known += (known.empty() ? "" : ", ") + std::string(role);
                return "role должен быть одним из: " + known + "; а не " + quote(v);
            }
            query.role = v.get<std::string>();
        } else if (member == "index") {
            // A whole number within reason: no window has more controls than this.
            constexpr std::int64_t most = 100000;
            // The type test comes first because get would throw on a text. An unsigned value too
            // large for 64 signed bits turns negative in the conversion and is refused by the
            // lower bound; 3.0 is a float and is refused too.
            if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > most)
                return "index должен быть целым числом от 0 до " + std::to_string(most) + ", а не " + quote(v);
            query.index = static_cast<int>(v.get<std::int64_t>());
            query.index_set = true;
        } else {
            return "неизвестный ключ " + quote(json(member)) + " (известны name, role, id, index)";
        }
    }
    // An index alone does not describe a control, so {"index": 2} is refused.
    if (!query.name && !query.role && !query.id) return "укажите хотя бы одно из name, role, id";
    return {};
}

}  // namespace

AccessibleValue to_accessible_value(const json& value, std::string_view key) {
    if (!is_set(value)) return {};
    AccessibleValue out;
    out.set = true;
    out.configured = quote(value);
    const std::string why = read_query(value, out.query);
    // The value stays set alongside its error, which reads like "icon_accessible: ..." and tells a
    // malformed value from an absent one.
    if (!why.empty()) out.error = std::string(key) + ": " + why;
    return out;
}

std::string quote(const json& value) {
    std::string text = value.dump();
    constexpr std::size_t limit = 200;
    if (text.size() > limit) text = text.substr(0, limit) + "…";
    // The cut counts bytes and may split a multi-byte character, so the text is made valid after
    // cutting, not before.
    return to_valid_utf8(text);
}

// Texts are judged by length and arrays by size, not by content: "0", "false" and [0] are all set.
bool is_set(const json& value) {
    switch (value.type()) {
        case json::value_t::boolean: return value.get<bool>();
        case json::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case json::value_t::number_float: return value.get<double>() != 0.0;
        // nlohmann's empty() is false for every text, so texts are asked for their own length.
        case json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case json::value_t::array:
        case json::value_t::object: return !value.empty();
        default: return false;
    }
}

std::int64_t to_startup_delay(const json& value) {
    switch (value.type()) {
        case json::value_t::boolean: return value.get<bool>() ? 1 : 0;
        case json::value_t::number_integer: return value.get<std::int64_t>();
        case json::value_t::number_unsigned:
            // The parser stores non-negative whole numbers as unsigned, so an ordinary 60 arrives
            // here; a value above the signed maximum breaks out to the throw.
            if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return static_cast<std::int64_t>(value.get<std::uint64_t>());
            }
            break;
        case json::value_t::number_float: {
            // 59.9 becomes 59 and -5.9 becomes -5. The range is checked before the cast, since
            // casting a double outside it is undefined.
            const double whole = std::trunc(value.get<double>());
            // 2^63 is the first double beyond a signed 64-bit number.
            if (std::isfinite(whole) && whole >= -9223372036854775808.0 && whole < 9223372036854775808.0) {
                return static_cast<std::int64_t>(whole);
            }
            break;
        }
        case json::value_t::string:
            // A text must be whole already: the number 1.5 is cut to 1, but the text "1.5" reaches
            // the throw.
            if (const auto number = parse_whole_number(value.get_ref<const std::string&>())) return *number;
            break;
        default: break;
    }
    throw RunError("pause не приводится к целому числу секунд: " + quote(value));
}

double to_confidence(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        std::string_view text = trim(value.get_ref<const std::string&>());
        // from_chars does not accept a leading plus, so it is removed to let "+0.8" convert.
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        double number = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        // from_chars also reads inf and nan, hence the finiteness test. No range is imposed, so
        // 1.5 is returned as it is.
        if (!text.empty() && ec == std::errc() && end == text.data() + text.size() && std::isfinite(number)) {
            return number;
        }
    }
    throw RunError("image_confidence не является числом: " + quote(value));
}

}  // namespace sa
