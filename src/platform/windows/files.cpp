/*
 * Opens, replaces and reads files by their wide path, giving failures as text in `error`.
 * Appending and replacing look at the path's attributes first and refuse reparse points and
 * folders. Replacing writes the new content to a temporary file beside the target and moves it
 * over only once complete, so a failed write leaves the old file as it was. Reading takes the
 * whole file into memory, up to a limit. The FILE pointers returned are the caller's to close.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <io.h>

#include "common/paths.hpp"
#include "platform/windows/wide.hpp"

namespace sa::platform {

std::FILE* create_file(const std::filesystem::path& path, std::string& error) {
    // The wide call: a folder name outside the ANSI code page must still open.
    std::FILE* f = _wfopen(path.c_str(), L"wb");
    if (f == nullptr) error = "_wfopen(" + path_text(path) + "): " + std::strerror(errno);
    return f;
}

std::FILE* open_for_append(const std::filesystem::path& path, AppendTo mode, std::string& error) {
    // A reparse point (a symbolic link or a junction) is refused, never followed.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Tested before the flags, because this value has all bits set and would pass for a reparse
    // point. A missing file is an error only in mode `existing`; otherwise the open below creates
    // it, or reports a missing folder.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (mode == AppendTo::existing || (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)) {
            SetLastError(code);
            error = system_error(("GetFileAttributesW(" + path_text(path) + ")").c_str());
            return nullptr;
        }
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = "_wfopen(" + path_text(path) + "): a reparse point (a symbolic link is not followed)";
        return nullptr;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = "_wfopen(" + path_text(path) + "): not a regular file";
        return nullptr;
    }
    // Emptying takes an open of its own, since append mode keeps the old content.
    if (mode == AppendTo::emptied) {
        std::FILE* emptied = create_file(path, error);
        if (emptied == nullptr) return nullptr;
        std::fclose(emptied);
    }
    // Append mode: each write lands at the end, whoever else appends.
    std::FILE* f = _wfopen(path.c_str(), L"ab");
    if (f == nullptr) error = "_wfopen(" + path_text(path) + "): " + std::strerror(errno);
    return f;
}

bool replace_file(const std::filesystem::path& path, const std::string& data, bool& replaced, std::string& error) {
    replaced = false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            error = path_text(path) + " is a symbolic link, and is not written through";
            return false;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            error = "CreateFileW(" + path_text(path) + "): not a regular file";
            return false;
        }
        // Set before anything is written, so it has meaning only when the call returns true.
        replaced = true;
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = system_error(("GetFileAttributesW(" + path_text(path) + ")").c_str());
        return false;
    }
    // Beside it, so that the move stays on one volume.
    std::filesystem::path temp = path;
    // For `a.txt` in process 1234 this gives `a.txt.1234.tmp`. CREATE_NEW fails when that name is
    // taken, so a file already there is not overwritten.
    temp += L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = system_error(("CreateFileW(" + path_text(temp) + ")").c_str());
        return false;
    }
    DWORD written = 0;
    // Empty data needs no write, as the new file is already empty; a short write counts as a
    // failure.
    const bool ok = data.empty() || (WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
                                     written == data.size());
    if (!ok) error = system_error(("WriteFile(" + path_text(temp) + ")").c_str());
    // Closed before the move: the handle shares nothing, so the rename would be refused while it
    // is open.
    CloseHandle(h);
    if (ok && !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = system_error(("MoveFileExW(" + path_text(temp) + ", " + path_text(path) + ")").c_str());
        DeleteFileW(temp.c_str());
        return false;
    }
    if (!ok) DeleteFileW(temp.c_str());
    return ok;
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::string& error, std::size_t max_size) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = system_error(("CreateFileW(" + path_text(path) + ")").c_str());
        return std::nullopt;
    }
    // Closes the handle itself, so its result must be returned at once. The limit is shown in
    // whole MiB: 16777216 >> 20 is 16.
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
        // Checked again for each block, since the file may grow after its size was read: with a
        // limit of 100000 and 65536 bytes held, 40000 more are refused, while a total of exactly
        // 100000 passes.
        if (data.size() + n > max_size) return too_large();
        data.append(buf, n);
    }
    CloseHandle(h);
    return data;
}

}  // namespace sa::platform
