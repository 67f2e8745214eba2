// oleacc, ole32 and oleaut32, loaded on first use, so the program that waits for the messenger at
// log-in maps none of them.
#include <string>

#include "platform/windows/accessibility/msaa.hpp"
#include "platform/windows/wide.hpp"

namespace sa::platform::msaa {

namespace {

// F is deduced from the Api field passed as `to`, so each export is cast to exactly the signature
// that field declares.
template <class F>
bool load(HMODULE module, const char* name, F& to, std::string& error) {
    to = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (to == nullptr && error.empty()) error = system_error(("GetProcAddress(" + std::string(name) + ")").c_str());
    return to != nullptr;
}

}  // namespace

// The null return is the sign of failure: `error` may still hold an earlier call's reason, which
// is kept.
HMODULE load_system_library(const wchar_t* name, std::string& error) {
    HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr && error.empty())
        error = "не удалось загрузить " + utf8_from_wide(name) + ": " + system_error("LoadLibraryExW");
    return module;
}

// The modules are never freed, since the pointers left in `api` are called for as long as the
// process runs.
std::string load_api(Api& api) {
    std::string error;
    HMODULE oleacc = load_system_library(L"oleacc.dll", error);
    HMODULE ole32 = load_system_library(L"ole32.dll", error);
    HMODULE oleaut32 = load_system_library(L"oleaut32.dll", error);
    // Past this check all three handles are non-null, as a null one always leaves a reason in
    // `error`.
    if (!error.empty()) return error;
    // The results are ignored because `error` gathers them: if GetRoleTextW is missing,
    // `role_text` stays null, the later calls are still taken, and the text names GetRoleTextW.
    load(oleacc, "AccessibleObjectFromWindow", api.object_from_window, error);
    load(oleacc, "AccessibleObjectFromPoint", api.object_from_point, error);
    load(oleacc, "AccessibleChildren", api.children, error);
    load(oleacc, "WindowFromAccessibleObject", api.window_from_object, error);
    load(oleacc, "GetRoleTextW", api.role_text, error);
    load(ole32, "CoInitializeEx", api.co_initialize, error);
    load(oleaut32, "VariantClear", api.variant_clear, error);
    load(oleaut32, "SysFreeString", api.free_string, error);
    load(oleaut32, "SysStringLen", api.string_length, error);
    load(oleaut32, "SysAllocStringLen", api.alloc_string, error);
    // On a non-empty answer start() creates no worker thread, so a partly filled `api` is never
    // called.
    return error.empty() ? std::string() : "Active Accessibility недоступна: " + error;
}

}  // namespace sa::platform::msaa
