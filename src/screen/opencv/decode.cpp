#include "screen/opencv/decode.hpp"

#include <cerrno>
#include <cmath>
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

std::uint32_t big_endian(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

double png_dpi(const std::vector<unsigned char>& bytes) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), signature, 8) != 0) return 0;
    // pHYs comes before the first IDAT, where the walk stops.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = big_endian(&bytes[at]);
        const char* type = reinterpret_cast<const char*>(&bytes[at + 4]);
        if (length > bytes.size() - at - 12) return 0;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return 0;
        if (std::memcmp(type, "pHYs", 4) == 0) {
            const unsigned char* d = &bytes[at + 8];
            // Unit 1 is the metre; 0 gives only the aspect ratio.
            if (length != 9 || d[8] != 1) return 0;
            return std::round(big_endian(d) * 0.0254);
        }
        at += 12 + length;
    }
    return 0;
}

cv::Mat read_image(const char* path_utf8, Step& step, std::string& error, double* dpi) {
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
    if (dpi != nullptr) *dpi = png_dpi(bytes);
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
