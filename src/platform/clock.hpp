#pragma once

#include <string>

namespace sa::platform {

// The local time now as "%Y-%m-%d %H:%M:%S".
std::string local_time_stamp();

}  // namespace sa::platform
