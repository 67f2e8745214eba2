#pragma once

#include <filesystem>
#include <string>

#include "screen/opencv/opencv_api.h"

namespace sa {

// The image-matching module, loaded from the executable's folder on first use and kept for the
// rest of the run. Null when it cannot be loaded, with what is missing and why in `error`.
const sa_cv_api* opencv_api(std::string& error);

// The system's part of loading: the module's entry, or null with the call and its reason.
using OpencvEntry = const sa_cv_api* (*)();
OpencvEntry _open_opencv_module(const std::filesystem::path& path, std::string& error);

}  // namespace sa
