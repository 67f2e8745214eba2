/*
 * Cuts an area out of a screen capture, draws marks over it where asked, and writes it as PNG.
 * Rectangles and points arrive in desktop coordinates, where the capture's origin need not be
 * zero, and are shifted by that origin or by the area's corner before OpenCV sees them.
 * write_picture expects an area such as picture_area returns; it and write_png both take their
 * pixels from bgr_of and end in save, which encodes, adds the resolution when given and replaces
 * the file. OpenCV's exceptions from these steps come back as false with an error text.
 */
#include "status_automation_setup/picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

namespace sa::setup {

namespace {

const cv::Scalar black(0, 0, 0);
const cv::Scalar white(255, 255, 255);
const cv::Scalar cross(cross_bgr[0], cross_bgr[1], cross_bgr[2]);
const cv::Scalar window_colour(255, 255, 0);
const cv::Scalar good(60, 200, 60);
const cv::Scalar bad(40, 40, 240);

// Desktop coordinates become pixel columns and rows: with origin_x at -1920, a left of -1900 is
// column 20. Parts off the capture are cut away, and a rectangle wholly off it comes out empty.
cv::Rect clip(const platform::ScreenImage& screen, const WindowRect& r) {
    const cv::Rect all(0, 0, screen.width, screen.height);
    return cv::Rect(r.left - screen.origin_x, r.top - screen.origin_y, r.width, r.height) & all;
}

cv::Mat bgr_of(const platform::ScreenImage& screen, const WindowRect& area) {
    // A header over the capture's own bytes, which must be packed rows of four bytes a pixel. The
    // const_cast serves cv::Mat's signature: the pixels are just read, and cvtColor gives the
    // result storage of its own. An empty area makes cvtColor throw, which both callers catch.
    const cv::Mat bgra(screen.height, screen.width, CV_8UC4, const_cast<std::uint8_t*>(screen.bgra.data()));
    cv::Mat bgr;
    cv::cvtColor(bgra(clip(screen, area)), bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

bool save(const std::filesystem::path& path, const cv::Mat& image, bool& replaced, std::string& error,
          std::optional<double> dpi = std::nullopt) {
    // Encoded in memory and written through the wide path: imwrite takes only the ANSI code page
    // on Windows.
    std::vector<unsigned char> png;
    try {
        if (image.empty() || !cv::imencode(".png", image, png)) {
            error = "imencode: the picture is empty";
            return false;
        }
    } catch (const cv::Exception& e) {
        error = std::string("imencode: ") + e.what();
        return false;
    }
    std::string bytes(png.begin(), png.end());
    if (dpi) bytes = with_dpi(bytes, *dpi);
    return platform::replace_file(path, bytes, replaced, error);
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const unsigned char b : bytes) {
        crc ^= b;
        // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so
        // the constant is mixed in without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_big_endian(std::string& out, std::uint32_t v) {
    // PNG stores its integers most significant byte first: 3780 goes out as 00 00 0E C4.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
}

// A rectangle in `colour` on a black outline, so that it shows on light and dark windows alike.
void outlined_rect(cv::Mat& m, cv::Rect r, const cv::Scalar& colour, int thickness) {
    cv::rectangle(m, r, black, thickness + 2);
    cv::rectangle(m, r, colour, thickness);
}

void label(cv::Mat& m, cv::Point at, const std::string& text, bool ok) {
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    const double scale = 0.45;
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, font, scale, 1, &baseline);
    const int mark = size.height + 2;
    cv::Rect box(at.x, at.y - size.height - 4, size.width + mark + 10, size.height + baseline + 6);
    // Shifts the box back inside the picture: 80 wide at 190 in a picture of 200 columns, it moves
    // to 120. The inner max keeps clamp's upper bound from falling below 0 when the box is larger
    // than the picture; the box then starts at the edge and is cut off.
    box.x = std::clamp(box.x, 0, std::max(0, m.cols - box.width));
    box.y = std::clamp(box.y, 0, std::max(0, m.rows - box.height));
    cv::rectangle(m, box, cv::Scalar(30, 30, 30), cv::FILLED);
    cv::rectangle(m, box, white, 1);
    cv::putText(m, text, {box.x + 3, box.y + size.height + 2}, font, scale, white, 1, cv::LINE_AA);
    // Drawn, not typed: the built-in fonts have neither sign.
    const cv::Point c(box.x + size.width + 6 + mark / 2, box.y + box.height / 2);
    // The centre comes from the shifted box, so the sign moves with the text. Rows grow downwards:
    // the tick falls to c.y + h, then rises to c.y - h.
    const int h = mark / 2 - 1;
    if (ok) {
        cv::line(m, {c.x - h, c.y}, {c.x - h / 3, c.y + h}, good, 2, cv::LINE_AA);
        cv::line(m, {c.x - h / 3, c.y + h}, {c.x + h, c.y - h}, good, 2, cv::LINE_AA);
    } else {
        cv::line(m, {c.x - h, c.y - h}, {c.x + h, c.y + h}, bad, 2, cv::LINE_AA);
        cv::line(m, {c.x - h, c.y + h}, {c.x + h, c.y - h}, bad, 2, cv::LINE_AA);
    }
}

}  // namespace

std::string with_dpi(const std::string& png, double dpi) {
    // The signature (8 bytes), then IHDR: its length, type, 13 bytes of data and its CRC.
    constexpr std::size_t after_header = 8 + 4 + 4 + 13 + 4;
    // The type follows the 8 signature bytes and the 4 of the length, hence offset 12. Input that
    // fails the test is returned as it came.
    if (png.size() < after_header || png.compare(12, 4, "IHDR") != 0) return png;
    // 96 dpi gives 96 / 0.0254 = 3779.5, stored as 3780.
    const auto per_metre = static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
    std::string chunk = "pHYs";
    put_big_endian(chunk, per_metre);
    put_big_endian(chunk, per_metre);
    chunk.push_back(1);  // the unit: the metre
    std::string out = png.substr(0, after_header);
    // The length counts the data alone, two integers and the unit byte, while the CRC below also
    // covers the type.
    put_big_endian(out, 9);
    out += chunk;
    put_big_endian(out, crc32(chunk));
    return out + png.substr(after_header);
}

WindowRect picture_area(const platform::ScreenImage& screen, const std::optional<WindowRect>& window,
                        const std::vector<Mark>& marks) {
    constexpr int margin = 48;
    // The bounds start inside out, so a rectangle on the screen replaces them; with nothing taken,
    // right <= left still holds and the full screen is returned.
    int left = screen.origin_x + screen.width, top = screen.origin_y + screen.height;
    int right = screen.origin_x, bottom = screen.origin_y;
    auto take = [&](int l, int t, int r, int b) {
        left = std::min(left, l), top = std::min(top, t), right = std::max(right, r), bottom = std::max(bottom, b);
    };
    if (window) take(window->left, window->top, window->left + window->width, window->top + window->height);
    for (const Mark& m : marks) {
        // A point counts as one pixel, so that it gives an area even alone: 48 + 1 + 48 = 97
        // pixels across before clipping.
        if (m.point) take(int(m.point->x), int(m.point->y), int(m.point->x) + 1, int(m.point->y) + 1);
        if (m.box) take(m.box->left, m.box->top, m.box->left + m.box->width, m.box->top + m.box->height);
    }
    if (right <= left || bottom <= top) return {screen.origin_x, screen.origin_y, screen.width, screen.height};
    const cv::Rect area = cv::Rect(left - margin - screen.origin_x, top - margin - screen.origin_y,
                                   right - left + 2 * margin, bottom - top + 2 * margin) &
                          cv::Rect(0, 0, screen.width, screen.height);
    return {area.x + screen.origin_x, area.y + screen.origin_y, area.width, area.height};
}

bool write_picture(const std::filesystem::path& path, const platform::ScreenImage& screen, const WindowRect& area,
                   const std::optional<WindowRect>& window, const std::vector<Mark>& marks, std::string& error) {
    try {
        cv::Mat m = bgr_of(screen, area);
        // Holds only while the area starts on the capture: bgr_of clips it, and a part cut off at
        // the left or top would shift the marks against the pixels.
        auto local = [&](double x, double y) {
            return cv::Point(int(std::lround(x)) - area.left, int(std::lround(y)) - area.top);
        };
        if (window)
            outlined_rect(m, {local(window->left, window->top), cv::Size(window->width, window->height)}, window_colour,
                          1);
        for (const Mark& k : marks)
            if (k.box)
                outlined_rect(m, {local(k.box->left, k.box->top), cv::Size(k.box->width, k.box->height)},
                              k.ok ? good : bad, 2);
        // After the rectangles, so that no outline crosses a label. It goes beside the box if
        // there is one, else beside the point, else in the top left corner.
        for (const Mark& k : marks) {
            const cv::Point at = k.box     ? local(k.box->left + k.box->width + 6, k.box->top + 2)
                                 : k.point ? local(k.point->x + 14, k.point->y - 6)
                                           : cv::Point(8, 20);
            label(m, at, k.label, k.ok);
        }
        // Last, so that nothing covers a click point.
        for (const Mark& k : marks) {
            if (!k.point) continue;
            const cv::Point c = local(k.point->x, k.point->y);
            // Both black strokes come before the coloured ones; otherwise the second black stroke
            // would cut the first coloured one beside the centre.
            cv::line(m, {c.x - 9, c.y}, {c.x + 9, c.y}, black, 3);
            cv::line(m, {c.x, c.y - 9}, {c.x, c.y + 9}, black, 3);
            cv::line(m, {c.x - 8, c.y}, {c.x + 8, c.y}, cross, 1);
            cv::line(m, {c.x, c.y - 8}, {c.x, c.y + 8}, cross, 1);
        }
        bool replaced = false;
        return save(path, m, replaced, error);
    } catch (const cv::Exception& e) {
        error = std::string("OpenCV: ") + e.what();
        return false;
    }
}

bool write_png(const std::filesystem::path& path, const platform::ScreenImage& screen, const WindowRect& area,
               bool& replaced, std::string& error, std::optional<double> dpi) {
    try {
        // bgr_of runs outside save's own try block, so its exceptions need the handler here.
        return save(path, bgr_of(screen, area), replaced, error, dpi);
    } catch (const cv::Exception& e) {
        error = std::string("OpenCV: ") + e.what();
        return false;
    }
}

}  // namespace sa::setup
