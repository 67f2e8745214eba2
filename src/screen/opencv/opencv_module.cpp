#include "screen/opencv/opencv_api.h"

extern "C" __attribute__((visibility("default"))) const sa_cv_api* sa_opencv_api(void) { return nullptr; }
