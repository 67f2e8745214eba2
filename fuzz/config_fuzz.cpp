// config.json as the run reads it: the JSON reader, then the choice of profile by network
// prefix and its completion from `_app`, for one fixed set of this machine's prefixes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/error.hpp"
#include "common/text.hpp"
#include "config/config.hpp"
#include "config/json_reader.hpp"
#include "fuzz_support.hpp"

namespace {

const sa::PrefixSet prefixes = {"192.168.1", "10.0.0", "127.0.0"};

// nlohmann's own parser gives the same value (a key given twice: first place, last value), but
// takes quadratic time on large objects: it is asked only about smaller inputs.
constexpr std::size_t compared_up_to = 16 * 1024;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    sa::JsonParseResult parsed = sa::parse_ordered_json(text);
    // Deeper than the reader's bound is refused, whatever nlohmann would make of it.
    const bool too_deep = fuzz::json_nesting(text) > sa::max_json_depth;
    fuzz::require(!too_deep || parsed.error.has_value(), "nesting beyond the bound is refused");
    if (size <= compared_up_to && !too_deep) {
        const sa::json reference = sa::json::parse(text, nullptr, /*allow_exceptions=*/false);
        fuzz::require(parsed.error.has_value() == reference.is_discarded(), "the reader refuses what nlohmann refuses");
        fuzz::require(parsed.error.has_value() || parsed.value == reference, "the reader reads what nlohmann reads");
    }
    if (parsed.error) {
        fuzz::require(parsed.value.is_null(), "a refused text has no value");
        fuzz::require(parsed.error->byte >= 1, "the error's byte counts from 1");
        return 0;
    }
    const sa::json config = std::move(parsed.value);
    if (!config.is_object()) return 0;
    try {
        const auto selected = sa::select_profile(config, prefixes);
        if (!selected) return 0;
        fuzz::require(selected->key == "default" || prefixes.count(std::string(sa::trim(selected->key))) == 1,
                      "the profile's key is a prefix of this machine or default");
        fuzz::require(!selected->profile.process_name.empty() && !selected->profile.window_title.empty(),
                      "a chosen profile names the process and the window");
    } catch (const sa::RunError&) {
        // A value the run cannot use: the run ends with its message, as it should.
    }
    return 0;
}
