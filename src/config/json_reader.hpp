#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config/json.hpp"

namespace sa {

struct JsonParseError {
    std::size_t byte = 0;  // where the reader stopped, counted from 1
    std::string reason;
};

struct JsonParseResult {
    json value;
    std::optional<JsonParseError> error;
};

// Arrays and objects nested deeper than this are refused as invalid JSON: far beyond any real
// configuration, and shallow enough for every recursive walk over a value.
constexpr std::size_t max_json_depth = 512;

// Parses UTF-8 JSON keeping object members in file order. A key given twice keeps its first
// place and takes its last value. Unlike ordered_json's own parser, which searches every
// object for each key it adds, this stays linear in the size of the file.
JsonParseResult parse_ordered_json(std::string_view text);

}  // namespace sa
