// Unicode's composed form through the system's NormalizeString: kernel32 has it from Windows 8
// on, normaliz.dll from Vista on; taken from whichever has it, so that no import ties the
// program to either.
#include <mutex>

#include "platform/accessibility.hpp"
#include "platform/windows/accessibility/msaa.hpp"
#include "platform/windows/wide.hpp"

namespace sa::platform {

namespace {

using Normalize = decltype(&::NormalizeString);

Normalize normalize = nullptr;
std::string load_error;
std::once_flag loaded;

Normalize load_normalize(std::string& error) {
    std::call_once(loaded, [] {
        if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll"))
            normalize = reinterpret_cast<Normalize>(reinterpret_cast<void*>(GetProcAddress(kernel, "NormalizeString")));
        if (normalize != nullptr) return;
        if (HMODULE module = msaa::load_system_library(L"normaliz.dll", load_error))
            normalize = reinterpret_cast<Normalize>(reinterpret_cast<void*>(GetProcAddress(module, "NormalizeString")));
        if (normalize == nullptr && load_error.empty()) load_error = system_error("GetProcAddress(NormalizeString)");
    });
    error = load_error;
    return normalize;
}

}  // namespace

std::optional<std::string> normalize_nfc(const std::string& text, std::string& error) {
    if (text.empty()) return text;
    const Normalize call = load_normalize(error);
    if (call == nullptr) return std::nullopt;
    // Ill-formed UTF-8 is refused, not mended: U+FFFD in its place would compare unequal anyway.
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) {
        error = "текст не в UTF-8: " + system_error("MultiByteToWideChar");
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), length);
    // The first answer is an estimate; a buffer too small says so and is grown.
    int room = call(NormalizationC, wide.data(), length, nullptr, 0);
    for (int attempt = 0; attempt < 10 && room > 0; ++attempt) {
        std::wstring out(static_cast<std::size_t>(room), L'\0');
        const int n = call(NormalizationC, wide.data(), length, out.data(), room);
        if (n > 0) {
            out.resize(static_cast<std::size_t>(n));
            return utf8_from_wide(out);
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        room = -n > room ? -n : room * 2;
    }
    error = system_error("NormalizeString(NormalizationC)");
    return std::nullopt;
}

}  // namespace sa::platform
