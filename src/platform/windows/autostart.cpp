/*
 * Reads, writes and deletes one value under the current user's Run key, whose programs Windows
 * starts at logon. Reading tells three outcomes apart: no value, a value with the program it names
 * and whether it has the exact form the writer produces, and a failure with its text in `error`.
 * Each function closes the key it opened before it returns.
 */
#include "platform/autostart.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace sa::platform {

namespace {

constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* value_name = L"status_automation";
const std::string shown = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run, value status_automation";

// Registry calls return their error code instead of setting the last error, so the code has to be
// handed on.
std::string registry_error(const char* call, LONG code) { return system_error(call, static_cast<DWORD>(code)); }

// The program of a Run value: the quoted path, or the whole value when it is not quoted.
std::wstring program_of(const std::wstring& value) {
    if (value.size() > 1 && value[0] == L'"') {
        // For `"ab" -x` the closing quote is at 3, so two characters from 1 give `ab`; with no
        // closing quote the rest of the value is taken.
        const auto end = value.find(L'"', 1);
        return value.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
    }
    return value;
}

// The value `write_autostart` writes for `program`.
std::wstring quoted(const std::filesystem::path& program) { return L"\"" + program.wstring() + L"\""; }

}  // namespace

std::optional<Autostart> read_autostart(std::string& error) {
    Autostart a;
    a.where = shown;
    HKEY key = nullptr;
    LONG r = RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_QUERY_VALUE, &key);
    // No key means no value: that is an answer, not a failure.
    if (r == ERROR_FILE_NOT_FOUND) return a;
    if (r != ERROR_SUCCESS) {
        error = registry_error("RegOpenKeyExW", r);
        return std::nullopt;
    }
    DWORD type = 0, size = 0;
    r = RegQueryValueExW(key, value_name, nullptr, &type, nullptr, &size);
    if (r == ERROR_FILE_NOT_FOUND) {
        RegCloseKey(key);
        return a;
    }
    // `size` is in bytes, and a registry string may be stored without its terminator, so one more
    // character is allotted: 22 bytes give 12 characters, the last staying zero.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (r == ERROR_SUCCESS)
        r = RegQueryValueExW(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) {
        error = registry_error("RegQueryValueExW", r);
        return std::nullopt;
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    a.present = true;
    const std::filesystem::path program(program_of(value));
    a.program = program;
    // Ours: exactly what `write_autostart` writes for the program it names. An expandable value,
    // arguments, another file name or another spelling are the user's or another program's.
    a.ours = type == REG_SZ && value == quoted(program) && program.filename() == L"status_automation.exe";
    return a;
}

bool write_autostart(const std::filesystem::path& program, std::string& error) {
    HKEY key = nullptr;
    LONG r = RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (r != ERROR_SUCCESS) {
        error = registry_error("RegCreateKeyExW", r);
        return false;
    }
    const std::wstring value = quoted(program);
    // The size is in bytes and counts the terminator: 10 characters give 22.
    r = RegSetValueExW(key, value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) {
        error = registry_error("RegSetValueExW", r);
        return false;
    }
    return true;
}

bool remove_autostart(std::string& error) {
    HKEY key = nullptr;
    LONG r = RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_SET_VALUE, &key);
    if (r == ERROR_SUCCESS) {
        r = RegDeleteValueW(key, value_name);
        RegCloseKey(key);
    }
    // A key or value that is already missing counts as removed, so a second call succeeds too.
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
        error = registry_error("RegDeleteValueW", r);
        return false;
    }
    return true;
}

}  // namespace sa::platform
