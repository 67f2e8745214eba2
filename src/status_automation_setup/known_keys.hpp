// The keys config.json may hold, read from the schema shipped beside the program (built in), so
// that the tool and the schema cannot disagree.
#pragma once

#include <string>
#include <vector>

#include "config/json.hpp"

namespace sa::setup {

// The schema's text, as built in.
const char* schema_text();

// Something about one key of the file that the program will not do what it looks like.
struct KeyIssue {
    std::string where;  // "_app" or the block's key
    std::string key;
    std::string problem;  // "unknown key (did you mean icon_position?)", "is a number, expected text"
};

// Unknown keys (with the nearest known one) and values of the wrong type, in file order.
std::vector<KeyIssue> key_issues(const json& config);

// The known key nearest to `key` in spelling, or empty when none is near.
std::string nearest_key(const std::string& key, const std::vector<std::string>& known);

// The keys a block (false) or _app (true) may hold, in the schema's order.
std::vector<std::string> known_keys(bool app);

}  // namespace sa::setup
