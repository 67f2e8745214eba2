#include "common/paths.hpp"
#include "platform/self_path.hpp"
#include "screen/opencv_module.hpp"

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
    const std::filesystem::path path = exe->parent_path() / SA_OPENCV_MODULE_NAME;
    const auto entry = _open_opencv_module(path, error);
    if (entry == nullptr) return {nullptr, "OpenCV (" + path_text(path) + "): " + error};
    const sa_cv_api* api = entry();
    if (api == nullptr || api->version != SA_OPENCV_API_VERSION)
        return {nullptr, "OpenCV (" + path_text(path) + "): версия модуля не совпадает с программой"};
    return {api, {}};
}

}  // namespace

const sa_cv_api* opencv_api(std::string& error) {
    static const Loaded loaded = load();
    if (loaded.api == nullptr) error = loaded.error;
    return loaded.api;
}

}  // namespace sa
