#pragma once

#include <nlohmann/json.hpp>

namespace sa {

// Objects keep their members in file order, as the configuration's choice of key depends on it.
using json = nlohmann::ordered_json;

}  // namespace sa
