#pragma once

#include <string>

#include "screen/opencv/opencv_api.h"

namespace sa {

// The image-matching module, loaded from the executable's folder on first use and kept for the
// rest of the run. Null when it cannot be loaded, with what is missing and why in `error`.
const sa_cv_api* opencv_api(std::string& error);

}  // namespace sa
