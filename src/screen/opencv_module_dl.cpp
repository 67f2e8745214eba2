/*
 * Opens the image-matching module with dlopen, asks its entry function for the table of functions
 * and checks the table's version. load() turns each failure into a message with a null api, and
 * opencv_api() stores the first result and repeats it to later callers.
 */
#include "screen/opencv_module.hpp"

#include <dlfcn.h>

#include "platform/self_path.hpp"

namespace sa {

namespace {

struct Loaded {
    const sa_cv_api* api = nullptr;
    std::string error;
};

Loaded load() {
    std::string error;
    const auto exe = platform::executable_path(error);
    if (!exe) return {nullptr, "модуль " SA_OPENCV_MODULE_NAME ": " + error};
    const std::string path = (exe->parent_path() / SA_OPENCV_MODULE_NAME).string();
    // Kept loaded for the rest of the run: OpenCV's own threads may outlive a call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror() may return null, and appending a null pointer to a string is undefined, hence
        // the fallback text.
        const char* why = ::dlerror();
        return {nullptr, "OpenCV (" + path + "): dlopen: " + (why ? why : "unknown error")};
    }
    using Entry = const sa_cv_api* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, SA_OPENCV_ENTRY));
    if (entry == nullptr) {
        const char* why = ::dlerror();
        return {nullptr, "OpenCV (" + path + "): dlsym " SA_OPENCV_ENTRY ": " + (why ? why : "unknown error")};
    }
    const sa_cv_api* api = entry();
    // The null test must come first, since the version is read through the pointer.
    if (api == nullptr || api->version != SA_OPENCV_API_VERSION)
        return {nullptr, "OpenCV (" + path + "): версия модуля не совпадает с программой"};
    return {api, {}};
}

}  // namespace

const sa_cv_api* opencv_api(std::string& error) {
    static const Loaded loaded = load();
    // On success `error` keeps whatever the caller had in it, so the returned pointer is what
    // tells the outcome.
    if (loaded.api == nullptr) error = loaded.error;
    return loaded.api;
}

}  // namespace sa
