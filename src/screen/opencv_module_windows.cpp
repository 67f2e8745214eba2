/*
 * Brings in the image-matching module through the Windows loader and gives the program its table
 * of functions. load() resolves the entry symbol, calls it and accepts the table only at the
 * version this program was built with; opencv_api() runs it on the first call and answers from the
 * stored result afterwards.
 */
#include "screen/opencv_module.hpp"

#include <windows.h>

#include "common/paths.hpp"
#include "platform/self_path.hpp"
#include "platform/windows/wide.hpp"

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
    // The altered search path used below is defined only for an absolute path, so this must not
    // become a bare file name.
    const std::filesystem::path path = exe->parent_path() / SA_OPENCV_MODULE_NAME;
    const std::string shown = path_text(path);
    // The module's own OpenCV DLLs lie next to it; kept loaded for the rest of the run.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return {nullptr, "OpenCV (" + shown + "): " + platform::system_error("LoadLibraryExW")};
    using Entry = const sa_cv_api* (*)();
    // GetProcAddress returns a generic function pointer; going through void* avoids compiler
    // warnings about casting between unlike function types.
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, SA_OPENCV_ENTRY)));
    if (entry == nullptr)
        return {nullptr, "OpenCV (" + shown + "): " + platform::system_error("GetProcAddress(" SA_OPENCV_ENTRY ")")};
    const sa_cv_api* api = entry();
    if (api == nullptr || api->version != SA_OPENCV_API_VERSION)
        return {nullptr, "OpenCV (" + shown + "): версия модуля не совпадает с программой"};
    return {api, {}};
}

}  // namespace

const sa_cv_api* opencv_api(std::string& error) {
    static const Loaded loaded = load();
    if (loaded.api == nullptr) error = loaded.error;
    return loaded.api;
}

}  // namespace sa
