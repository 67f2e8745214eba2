#include <windows.h>

#include "platform/windows/wide.hpp"
#include "screen/opencv_module.hpp"

namespace sa {

OpencvEntry _open_opencv_module(const std::filesystem::path& path, std::string& error) {
    // The module's own OpenCV DLLs lie next to it; kept loaded for the rest of the run.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        error = platform::system_error("LoadLibraryExW");
        return nullptr;
    }
    auto entry = reinterpret_cast<OpencvEntry>(reinterpret_cast<void*>(GetProcAddress(module, SA_OPENCV_ENTRY)));
    if (entry == nullptr) error = platform::system_error("GetProcAddress(" SA_OPENCV_ENTRY ")");
    return entry;
}

}  // namespace sa
