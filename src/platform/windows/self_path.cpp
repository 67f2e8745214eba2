#include "platform/self_path.hpp"

#include <vector>

#include "platform/windows/wide.hpp"

namespace sa::platform {

namespace {

// The path with links resolved, from the opened file itself; none when the system cannot say.
std::optional<std::wstring> final_path(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<wchar_t> buf(MAX_PATH);
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(h);
    if (n == 0 || n >= buf.size()) return std::nullopt;
    std::wstring result(buf.data(), n);
    // The call answers in the \\?\ form; the plain form is what a user reads in the log.
    if (result.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + result.substr(8);
    if (result.rfind(L"\\\\?\\", 0) == 0 && result.size() > 6 && result[5] == L':') return result.substr(4);
    return result;
}

}  // namespace

std::optional<std::filesystem::path> executable_path(std::string& error) {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            error = system_error("GetModuleFileNameW");
            return std::nullopt;
        }
        if (n < buf.size()) {
            const std::wstring path(buf.data(), n);
            return std::filesystem::path(final_path(path).value_or(path));
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace sa::platform
