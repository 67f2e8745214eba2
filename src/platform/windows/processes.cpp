#include "platform/processes.hpp"

#include <optional>
#include <vector>

#include <windows.h>
#include <tlhelp32.h>

#include "platform/windows/wide.hpp"

namespace sa::platform {

bool for_each_process(const std::function<bool(ProcessId, std::string_view)>& visit, std::string& error,
                      const std::function<bool(std::string_view)>&) {
    // Windows keeps the whole executable name (szExeFile), so there is no cut name to complete.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        error = system_error("CreateToolhelp32Snapshot");
        return false;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool ok = true;
    if (!Process32FirstW(snapshot, &entry)) {
        const DWORD code = GetLastError();
        if (code != ERROR_NO_MORE_FILES) {
            error = system_error("Process32FirstW", code);
            ok = false;
        }
    } else {
        do {
            if (visit(static_cast<ProcessId>(entry.th32ProcessID), utf8_from_wide(entry.szExeFile))) break;
            entry.dwSize = sizeof entry;
        } while (Process32NextW(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return ok;
}

namespace {

// A process handle for reading only, closed when it goes; null when the process is gone or refused.
struct Process {
    HANDLE handle;
    explicit Process(ProcessId pid)
        : handle(pid > 0 && pid <= static_cast<ProcessId>(MAXDWORD)
                     ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid))
                     : nullptr) {}
    ~Process() {
        if (handle != nullptr) CloseHandle(handle);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
};

// The TOKEN_USER of a process's token, in a buffer that holds its SID too; none when refused.
std::optional<std::vector<BYTE>> token_user(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!ok) return std::nullopt;
    return buffer;
}

}  // namespace

bool process_is_own(ProcessId pid) {
    if (pid <= 0 || pid > static_cast<ProcessId>(MAXDWORD)) return false;
    // Another session is another log-in: the same user at a second desktop, or a terminal server's.
    DWORD session = 0, own_session = 0;
    if (!ProcessIdToSessionId(static_cast<DWORD>(pid), &session) ||
        !ProcessIdToSessionId(GetCurrentProcessId(), &own_session) || session != own_session)
        return false;
    const Process process(pid);
    if (process.handle == nullptr) return false;
    const auto theirs = token_user(process.handle);
    const auto ours = token_user(GetCurrentProcess());
    if (!theirs || !ours) return false;
    return EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs->data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(ours->data())->User.Sid) != 0;
}

bool process_alive(ProcessId pid) {
    const Process process(pid);
    if (process.handle == nullptr) {
        // A process we may not open is still there; one whose id names nothing has ended.
        return pid > 0 && GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    // Unreadable, it is taken as running: a run stops only on a process known to have ended.
    if (!GetExitCodeProcess(process.handle, &code)) return true;
    return code == STILL_ACTIVE;
}

}  // namespace sa::platform
