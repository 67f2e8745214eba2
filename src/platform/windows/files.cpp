#include "platform/files.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/paths.hpp"
#include "platform/windows/wide.hpp"

namespace sa::platform {

std::FILE* create_file(const std::filesystem::path& path, std::string& error) {
    // The wide call: a folder name outside the ANSI code page must still open.
    std::FILE* f = _wfopen(path.c_str(), L"wb");
    if (f == nullptr) error = "_wfopen(" + path_text(path) + "): " + std::strerror(errno);
    return f;
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::string& error, std::size_t max_size) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = system_error(("CreateFileW(" + path_text(path) + ")").c_str());
        return std::nullopt;
    }
    const auto too_large = [&] {
        error = "ReadFile(" + path_text(path) + "): larger than " + std::to_string(max_size >> 20) + " MiB";
        CloseHandle(h);
        return std::nullopt;
    };
    if (GetFileType(h) != FILE_TYPE_DISK) {
        error = "CreateFileW(" + path_text(path) + "): not a regular file";
        CloseHandle(h);
        return std::nullopt;
    }
    std::string data;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h, &size) && static_cast<std::uint64_t>(size.QuadPart) > max_size) return too_large();
    if (size.QuadPart > 0) data.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            error = system_error(("ReadFile(" + path_text(path) + ")").c_str());
            CloseHandle(h);
            return std::nullopt;
        }
        if (n == 0) break;
        if (data.size() + n > max_size) return too_large();
        data.append(buf, n);
    }
    CloseHandle(h);
    return data;
}

}  // namespace sa::platform
