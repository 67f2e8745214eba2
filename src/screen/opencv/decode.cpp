#include "screen/opencv/decode.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/imgcodecs.hpp>
#pragma GCC diagnostic pop

namespace sa::match {

namespace {

constexpr std::uintmax_t max_template_file_size = 64u << 20;

std::string errno_text(const char* fallback) { return errno != 0 ? std::strerror(errno) : fallback; }

}  // namespace

cv::Mat read_image(const char* path_utf8, Step& step, std::string& error) {
    if (path_utf8 == nullptr) {
        error = "no path";
        return {};
    }
    // Read as bytes and decoded from memory: on Windows imread takes only the ANSI code page, so
    // a Cyrillic path would not open; the path converts from UTF-8 to the wide functions.
    const std::filesystem::path path(reinterpret_cast<const char8_t*>(path_utf8));
    // Looked at before it is opened: a FIFO would hold the open for ever, a device (or a huge
    // file) would be read without end.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) {
        error = "open: " + ec.message();
        return {};
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = "open: not a regular file";
        return {};
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > max_template_file_size) {
        error = "the file is larger than " + std::to_string(max_template_file_size >> 20) + " MiB";
        return {};
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "open: " + errno_text("failed");
        return {};
    }
    step.name = "read";
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "read: " + errno_text("failed");
        return {};
    }
    if (bytes.empty()) {
        error = "the file is empty";
        return {};
    }
    step.name = "imdecode";
    cv::Mat image;
    try {
        image = cv::imdecode(bytes, cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
        // The bound set before the library was loaded, checked from the image's header.
        if (std::string(e.what()).find("CV_IO_MAX_IMAGE_") == std::string::npos) throw;
        error = "imdecode: the image declares more than " SA_OPENCV_MAX_PIXELS " pixels";
        return {};
    }
    if (image.empty() || image.type() != CV_8UC3) {
        error = "imdecode: not an image OpenCV can decode";
        return {};
    }
    return image;
}

}  // namespace sa::match
