#include "platform/module.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace sa::platform {

Module load_module(const std::filesystem::path& path, std::string& error) {
    // The library's own dependencies lie next to it.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) error = system_error("LoadLibraryExW");
    return {reinterpret_cast<void*>(module)};
}

void* module_symbol(Module module, const char* name, std::string& error) {
    auto symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module.handle), name));
    if (symbol == nullptr) error = system_error(("GetProcAddress(" + std::string(name) + ")").c_str());
    return symbol;
}

}  // namespace sa::platform
