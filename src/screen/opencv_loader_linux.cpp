#include <dlfcn.h>

#include "screen/opencv_module.hpp"

namespace sa {

OpencvEntry _open_opencv_module(const std::filesystem::path& path, std::string& error) {
    // Kept loaded for the rest of the run: OpenCV's own threads may outlive a call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = std::string("dlopen: ") + (why ? why : "unknown error");
        return nullptr;
    }
    auto entry = reinterpret_cast<OpencvEntry>(::dlsym(handle, SA_OPENCV_ENTRY));
    if (entry == nullptr) {
        const char* why = ::dlerror();
        error = std::string("dlsym " SA_OPENCV_ENTRY ": ") + (why ? why : "unknown error");
    }
    return entry;
}

}  // namespace sa
