#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "screen/desktop.hpp"

namespace sa {

// SCRIPT_DIR: the folder of the executable with symbolic links resolved, never the working
// directory. None, with the reason in `error`, when the system cannot tell.
std::optional<std::filesystem::path> program_folder(std::string& error);

// The run sequence: choose a profile, wait for the messenger, wait the delay, set the status.
// Returns the exit status: 0 after a normal run, 1 after a missing or non-object
// configuration. Errors that no stage handles leave it as RunError (or another exception).
int main(const std::filesystem::path& program_folder, const Desktop& desktop);

// The whole start-up: input settings, program folder, log, this system's desktop, the run, and the report of an
// error that no stage handles (exit status 2).
int start();

}  // namespace sa
