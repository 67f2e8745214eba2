/*
 * Loads the image-matching module that lies beside the executable and hands out its table of
 * functions. load() goes through path, library, entry symbol and version in turn, and the first
 * failure ends it with a null api and a message. opencv_api() keeps that one outcome for all
 * callers.
 */
#include "screen/opencv_module.hpp"

#include "common/paths.hpp"
#include "platform/module.hpp"
#include "platform/self_path.hpp"
#include "platform/system.hpp"

namespace sa {

namespace {

struct Loaded {
    const sa_cv_api* api = nullptr;
    std::string error;
};

using Entry = const sa_cv_api* (*)();

Loaded load() {
    std::string error;
    const auto exe = platform::executable_path(error);
    if (!exe) return {nullptr, "модуль " SA_OPENCV_MODULE_NAME ": " + error};
    const std::filesystem::path path = exe->parent_path() / SA_OPENCV_MODULE_NAME;
    const std::string shown = "OpenCV (" + path_text(path) + "): ";
    // A template that declares 20000x20000 pixels in a file of a kilobyte must not be decoded.
    platform::set_environment(SA_OPENCV_MAX_PIXELS_VARIABLE, SA_OPENCV_MAX_PIXELS);
    // The pixel limit is already in the environment here, so code that runs while the module loads
    // sees it too.
    const platform::Module module = platform::load_module(path, error);
    if (module.handle == nullptr) return {nullptr, shown + error};
    void* symbol = platform::module_symbol(module, SA_OPENCV_ENTRY, error);
    if (symbol == nullptr) return {nullptr, shown + error};
    const sa_cv_api* api = reinterpret_cast<Entry>(symbol)();
    if (api == nullptr || api->version != SA_OPENCV_API_VERSION)
        return {nullptr, shown + "версия модуля не совпадает с программой"};
    return {api, {}};
}

}  // namespace

const sa_cv_api* opencv_api(std::string& error) {
    // Initialised once, even when threads race to the first call; a failure is kept as well and
    // never retried.
    static const Loaded loaded = load();
    if (loaded.api == nullptr) error = loaded.error;
    return loaded.api;
}

}  // namespace sa
