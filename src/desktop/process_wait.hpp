#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/processes.hpp"

namespace sa {

// The names a process may have to count as the configured one: the configured name in lower
// case, and the same with every ".exe" removed.
struct WantedProcess {
    std::string name;
    std::string short_name;
};

WantedProcess wanted_process(std::string_view process_name);

// Case is ignored on the process's side too.
bool process_name_matches(const WantedProcess& wanted, std::string_view name);

// One scan of the process table: the id of the first matching process, or none; `error` is
// set when the table itself could not be read.
std::optional<platform::ProcessId> find_process(const WantedProcess& wanted, std::string& error);

// Blocks until a process of that name runs, scanning every `poll_interval` seconds; returns its id.
platform::ProcessId wait_for_process(const std::string& process_name, double poll_interval = 2.0);

}  // namespace sa
