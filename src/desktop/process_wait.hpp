#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One scan of the process table: the ids of the matching processes that are the user's own (another
// user's of the same name is never the messenger), in the system's order; `error` is set when
// the table itself could not be read.
std::vector<platform::ProcessId> find_processes(const WantedProcess& wanted, std::string& error);
std::optional<platform::ProcessId> find_process(const WantedProcess& wanted, std::string& error);

// Among the user's processes of that name (a program with helper processes), the messenger: the
// owner of the window the title finds, else one the accessibility tree knows (when `by_tree`),
// else `first`. `among_several`: there was a choice to make. `scanned`: the matches of a scan
// made just before, used in place of a new one.
struct ChosenProcess {
    platform::ProcessId pid;
    bool among_several = false;
};
ChosenProcess choose_process(const std::string& process_name, const std::string& title, bool by_tree,
                             platform::ProcessId first, const std::vector<platform::ProcessId>* scanned = nullptr);

// Blocks until a process of that name runs as the user's own, scanning every `poll_interval`
// seconds; returns its id, and puts every match of that last scan in `all` when given.
platform::ProcessId wait_for_process(const std::string& process_name, double poll_interval = 2.0,
                                     std::vector<platform::ProcessId>* all = nullptr);

}  // namespace sa
