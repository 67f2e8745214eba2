#pragma once

#include <string>
#include <string_view>

#include <windows.h>

namespace sa::platform {

// UTF-8 to UTF-16 and back; ill-formed input becomes U+FFFD.
std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

// "call: the system's own text for code (code)", from FormatMessageW.
std::string system_error(const char* call, DWORD code = GetLastError());

// The same for a COM call's HRESULT, the code in hexadecimal as the system's documents give it.
std::string hresult_error(const char* call, HRESULT code);

}  // namespace sa::platform
