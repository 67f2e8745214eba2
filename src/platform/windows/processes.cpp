#include "platform/processes.hpp"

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

}  // namespace sa::platform

namespace sa::platform {

bool process_is_own(ProcessId) { return true; }
bool process_alive(ProcessId) { return true; }

}  // namespace sa::platform
