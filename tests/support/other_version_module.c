/* An image module built for another interface version: the program must refuse it by its
   version alone, calling none of its functions. */
#include "screen/opencv/opencv_api.h"

static const sa_cv_api api = {SA_OPENCV_API_VERSION + 1, 0, 0, 0, 0, 0, 0, 0};

SA_OPENCV_EXPORT const sa_cv_api* sa_opencv_api(void) { return &api; }
