#include "platform/run_lock.hpp"

#include <chrono>
#include <thread>

#include <windows.h>

#include "common/paths.hpp"
#include "platform/windows/wide.hpp"

namespace sa::platform {

namespace {

// Byte ranges of the lock file: the run's lock and the short one every start takes first.
constexpr DWORD run_byte = 0;
constexpr DWORD start_byte = 1;

HANDLE held = INVALID_HANDLE_VALUE;

bool lock_byte(HANDLE h, DWORD byte, DWORD& error) {
    OVERLAPPED at{};
    at.Offset = byte;
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
    error = GetLastError();
    return false;
}

void unlock_byte(HANDLE h, DWORD byte) {
    OVERLAPPED at{};
    at.Offset = byte;
    UnlockFileEx(h, 0, 1, 0, &at);
}

}  // namespace

RunLock lock_run(const std::filesystem::path& path, const std::function<void(const RunLock&)>& starting) {
    RunLock lock;
    const std::string shown = "CreateFileW(" + path_text(path) + ")";
    // Not inheritable (no security attributes), and the reparse point itself is opened: a link
    // in the lock file's place is refused, never followed.
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        lock.error = system_error(shown.c_str());
    } else {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info))
            lock.error = system_error(("GetFileInformationByHandle(" + path_text(path) + ")").c_str());
        else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            lock.error = shown + ": a reparse point (a symbolic link is not followed)";
        else if (GetFileType(h) != FILE_TYPE_DISK) lock.error = shown + ": not a regular file";
    }
    if (!lock.error.empty()) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        starting(lock);
        return lock;
    }
    // Held by another start only while it empties its log or appends its line: a start that
    // cannot have it by then goes on without it rather than wait on a process that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(START_LOCK_WAIT);
    DWORD error = 0;
    bool started = false;
    while (!(started = lock_byte(h, start_byte, error)) && error == ERROR_LOCK_VIOLATION &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (lock_byte(h, run_byte, error)) {
        lock.outcome = RunLockOutcome::taken;
        held = h;
    } else if (error == ERROR_LOCK_VIOLATION) {
        lock.outcome = RunLockOutcome::held_elsewhere;
    } else {
        lock.error = system_error(("LockFileEx(" + path_text(path) + ")").c_str(), error);
    }
    starting(lock);
    if (started) unlock_byte(h, start_byte);
    if (lock.outcome != RunLockOutcome::taken) CloseHandle(h);
    return lock;
}

}  // namespace sa::platform
