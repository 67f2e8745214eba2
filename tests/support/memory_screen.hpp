// Screens kept in memory, and templates cut from them as files OpenCV reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/capture.hpp"

namespace test {

// A busy screen of coloured blocks, so that any cut of it is found in one place.
inline sa::platform::ScreenImage busy_screen(int width, int height, std::uint32_t seed) {
    sa::platform::ScreenImage s{width, height, 0, 0, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    std::uint32_t state = seed;
    std::vector<std::uint8_t> block_colour(std::size_t((width / 4 + 1) * (height / 4 + 1)) * 3);
    for (auto& c : block_colour) c = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t b = (std::size_t(y / 4) * (width / 4 + 1) + x / 4) * 3;
            std::uint8_t* p = &s.bgra[(std::size_t(y) * width + x) * 4];
            p[0] = block_colour[b];
            p[1] = block_colour[b + 1];
            p[2] = static_cast<std::uint8_t>(block_colour[b + 2] ^ (x * 7 + y * 3));
            p[3] = 255;
        }
    return s;
}

// Binary PPM: one of OpenCV's own formats, so the tests need no image library of their own.
inline void write_ppm(const std::filesystem::path& path, const sa::platform::ScreenImage& s, int left, int top,
                      int width, int height) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) {
            const std::uint8_t* p = &s.bgra[(std::size_t(y) * s.width + x) * 4];
            out.put(char(p[2])).put(char(p[1])).put(char(p[0]));
        }
}

}  // namespace test
