// The check's picture: the screen around the messenger's window, with what a run would click.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.hpp"
#include "platform/capture.hpp"

namespace sa::setup {

// The colour of the cross at each click point (blue, green, red), on a black outline; the
// point's own pixel always has it.
inline constexpr unsigned char cross_bgr[3] = {255, 0, 255};

struct Mark {
    std::string label;  // "1 icon 0.97"
    bool ok = false;    // a check mark after the label, else a cross
    std::optional<ScreenPoint> point;
    std::optional<WindowRect> box;  // an image match
};

// The area a picture of the window covers: the window and the marks, with a margin, on the screen.
WindowRect picture_area(const platform::ScreenImage& screen, const std::optional<WindowRect>& window,
                        const std::vector<Mark>& marks);

// Draws the window's rectangle and the marks over that area of the capture and writes it as PNG.
bool write_picture(const std::filesystem::path& path, const platform::ScreenImage& screen, const WindowRect& area,
                   const std::optional<WindowRect>& window, const std::vector<Mark>& marks, std::string& error);

// The area of the capture as it is, as PNG (for `shot` and `cut`). The pictures are written
// beside their path and renamed onto it, never through a link; `replaced`: a file was there.
// `dpi`, when given, is recorded in the file, so that a run knows the scale it was cut at.
bool write_png(const std::filesystem::path& path, const platform::ScreenImage& screen, const WindowRect& area,
               bool& replaced, std::string& error, std::optional<double> dpi = std::nullopt);

// A PNG's bytes with a pHYs chunk recording `dpi` (in pixels per metre) right after its header.
std::string with_dpi(const std::string& png, double dpi);

}  // namespace sa::setup
