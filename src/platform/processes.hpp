#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sa::platform {

using ProcessId = std::int64_t;

// Calls `visit` with each running process's id and name, in the system's order, and stops
// early when it returns true. The name is the process's full executable name where the
// system's short name is cut; an unreadable name is passed as empty. Processes that end
// while being read, or whose data is refused, are skipped. On failure to read the table
// itself: false with the call and the system's text in `error`.
bool for_each_process(const std::function<bool(ProcessId, std::string_view)>& visit, std::string& error);

}  // namespace sa::platform
