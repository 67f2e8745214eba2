// Template files of every kind a user may cut (palette, grey, alpha, 16-bit, interlaced PNGs and
// BMPs, written by libpng and netpbm) decode to the same pixels on Linux and on Windows: the
// digests below hold on both builds, through the module's own reading of a file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/paths.hpp"
#include "screen/opencv/decode.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// FNV-1a over the BGR bytes, row by row.
std::uint64_t digest(const cv::Mat& bgr) {
    std::uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < bgr.rows; ++y) {
        const unsigned char* p = bgr.ptr(y);
        for (int x = 0; x < bgr.cols * 3; ++x) h = (h ^ p[x]) * 1099511628211ull;
    }
    return h;
}

std::string hex(std::uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

struct Expected {
    const char* file;
    const char* digest;
};

// Every file is the same 64x40 cut of the light widget-factory screenshot: the alpha, 16-bit and
// BMP files give its pixels exactly (alpha dropped, not blended; 16 bits cut to their high byte),
// the grey ones its grey, the palette ones its 24-colour version (transparency dropped).
const Expected files[] = {
    {"palette.png", "f3cbfab477d9af54"},
    {"palette-transparent.png", "f3cbfab477d9af54"},
    {"grey.png", "7700ca544e161038"},
    {"alpha.png", "37c45c08eff59d1b"},
    {"grey-alpha-interlaced.png", "7700ca544e161038"},
    {"16bit.png", "37c45c08eff59d1b"},
    {"palette.bmp", "37c45c08eff59d1b"},
    {"24bit.bmp", "37c45c08eff59d1b"},
};

TEST(TemplateDecoding, GivesTheSamePixelsOnEverySystem) {
    for (const Expected& e : files) {
        SCOPED_TRACE(e.file);
        sa::match::Step step;
        std::string error;
        const cv::Mat image =
            sa::match::read_image((std::string(SA_FIXTURES) + "/decode/" + e.file).c_str(), step, error);
        ASSERT_FALSE(image.empty()) << error;
        EXPECT_EQ(image.cols, 64);
        EXPECT_EQ(image.rows, 40);
        EXPECT_EQ(hex(digest(image)), e.digest);
    }
}

// The same bytes under a Cyrillic name in a Cyrillic folder: the path reaches the file through
// the wide functions on Windows.
TEST(TemplateDecoding, ReadsThroughACyrillicPath) {
    const fs::path root = test::make_temp_dir("sa-decode-");
    const fs::path folder = root / sa::path_from_text("Картинки статуса");
    fs::create_directory(folder);
    const fs::path file = folder / sa::path_from_text("значок.png");
    fs::copy_file(fs::path(SA_FIXTURES) / "decode" / "alpha.png", file);
    sa::match::Step step;
    std::string error;
    const cv::Mat image = sa::match::read_image(sa::path_text(file).c_str(), step, error);
    fs::remove_all(root);
    ASSERT_FALSE(image.empty()) << error;
    EXPECT_EQ(hex(digest(image)), files[3].digest);
}

}  // namespace
