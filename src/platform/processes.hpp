#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sa::platform {

using ProcessId = std::int64_t;

// Calls `visit` with each running process's id and name, in the system's order, and stops
// early when it returns true. Where the system keeps a cut name, the full executable name is
// passed instead, when one can be read that begins with the cut name; reading it costs more,
// so it is read only for cut names that `wants_full_name` accepts (all, when it is empty).
// Processes that end while being read, or whose data is refused, are skipped. On failure to
// read the table itself: false with the call and the system's text in `error`.
bool for_each_process(const std::function<bool(ProcessId, std::string_view)>& visit, std::string& error,
                      const std::function<bool(std::string_view cut_name)>& wants_full_name = {});

// The process is this program's user's own: on Linux its real user id is the program's; on
// Windows its user and its session are the program's. False when that cannot be read: another
// user's process of the same name (a shared machine, a terminal server) is never the messenger.
bool process_is_own(ProcessId pid);

// The process still runs (a zombie does not).
bool process_alive(ProcessId pid);

}  // namespace sa::platform
