// Reading a template file into the pixels the searches use. Internal to the module, and shared
// with the tests that check both systems decode the same files to the same pixels.
#pragma once

#include <string>
#include <vector>

#include "screen/opencv/match.hpp"

namespace sa::match {

// The file at `path_utf8`, read as bytes through the path's own (wide, on Windows) encoding and
// decoded as imread's default mode does: 8-bit BGR, a PNG's EXIF orientation applied. Empty,
// with the reason in `error`, when it cannot be read or decoded. `dpi`, when given, gets the
// resolution a PNG records in its pHYs chunk, or 0.
cv::Mat read_image(const char* path_utf8, Step& step, std::string& error, double* dpi = nullptr);

// The dots per inch a PNG's pHYs chunk records (in pixels per metre), 0 for none or another file.
double png_dpi(const std::vector<unsigned char>& bytes);

}  // namespace sa::match
