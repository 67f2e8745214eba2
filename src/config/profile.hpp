#pragma once

#include <cstdint>
#include <string>

#include "config/json.hpp"

namespace sa {

// One completed configuration block. Target values stay the JSON values that were read
// (null when absent); the operations that use them convert them.
struct Profile {
    std::string window_title;
    std::string process_name;
    std::string status_message;
    std::int64_t startup_delay = 60;
    json image_confidence = 0.8;

    json icon_image, icon_position, icon_position_rel;
    json status_image, status_position, status_position_rel;
    json save_button_image, save_button_position, save_button_position_rel;
};

}  // namespace sa
