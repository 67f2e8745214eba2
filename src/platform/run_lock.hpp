#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace sa::platform {

enum class RunLockOutcome {
    taken,           // held by this process until it ends
    held_elsewhere,  // another process holds it
    failed,          // the lock file cannot be used: `error` names the call and the system's text
};

struct RunLock {
    RunLockOutcome outcome = RunLockOutcome::failed;
    std::string error;
};

// One run at a time per folder: takes the lock of the file at `path` (created when missing, never
// through a symbolic link) for the rest of the process. The system lets it go when the process
// ends, however it ends; no child process holds it (not inherited by a fork, closed on exec).
// `starting` is called with the outcome under a second, short lock of the same file that every
// start takes first, so that what the run that holds the lock does at once (emptying its log) and
// what a start that finds it held does (one line appended to that log) never interleave. That
// short lock is waited for at most `START_LOCK_WAIT` seconds.
inline constexpr double START_LOCK_WAIT = 5;
RunLock lock_run(const std::filesystem::path& path, const std::function<void(const RunLock&)>& starting);

}  // namespace sa::platform
