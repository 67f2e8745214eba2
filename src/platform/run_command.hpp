#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sa::platform {

// A command's standard output and error together, kept in memory; a command that prints more
// is ended. wmctrl's listings of a crowded desktop are a few KiB.
constexpr std::size_t command_output_limit = 4 << 20;

enum class CommandOutcome {
    exited,           // ran to its end; `exit_status` holds its status
    missing,          // the program is not on the search path
    failed_to_start,  // found, but could not be started
    timed_out,        // still running at the time limit: killed and reaped
    failed,           // started, but ended (killed and reaped) before its end: `error` says why
};

struct CommandResult {
    CommandOutcome outcome = CommandOutcome::failed_to_start;
    int exit_status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;       // standard output, never shown; empty unless exited
    std::string err;       // standard error, never shown; empty unless exited
    std::string error;     // for missing, failed_to_start and failed: the call and the system's text
};

// Linux only: nothing on Windows runs a command, the window back end there being Win32 itself.
// Runs argv[0], looked up on the search path, with the other elements as its arguments,
// without a shell. Standard input is empty.
CommandResult run_command(const std::vector<std::string>& argv, double time_limit_seconds = 5.0);

}  // namespace sa::platform
