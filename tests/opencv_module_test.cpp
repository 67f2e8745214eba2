// The image-matching module, loaded as the program loads it, on screens drawn in memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "screen/opencv_module.hpp"
#include "support/png_file.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

struct Bgr {
    std::uint8_t b, g, r;
};

// Rows run from the top without padding, four bytes to a pixel in B, G, R, A order. On a 640-wide
// screen, pixel (123, 77) starts at byte (77 * 640 + 123) * 4 = 197612. Coordinates are not
// checked, so callers keep them inside.
struct Screen {
    int width;
    int height;
    std::vector<std::uint8_t> bgra;

    Screen(int w, int h, Bgr fill = {0, 0, 0}) : width(w), height(h), bgra(static_cast<size_t>(w) * h * 4) {
        rect(0, 0, w, h, fill);
    }
    std::uint8_t* at(int x, int y) { return &bgra[(static_cast<size_t>(y) * width + x) * 4]; }
    void set(int x, int y, Bgr c) {
        std::uint8_t* p = at(x, y);
        p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
    }
    void rect(int x0, int y0, int w, int h, Bgr c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) set(x, y, c);
    }
    // The view borrows the pixel buffer: the Screen must outlive it, and bgra must not be
    // reallocated meanwhile.
    sa_cv_screen view() const { return {width, height, bgra.data()}; }
};

// Many overlapping boxes of random colours over faint noise: every window differs from the
// others, as on a busy desktop.
Screen busy_screen(int w, int h, unsigned seed) {
    // The standard fixes the output of mt19937, and the plain remainder avoids library
    // distributions, whose results differ between implementations. A seed therefore gives the same
    // picture everywhere.
    std::mt19937 rng(seed);
    auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto colour = [&] {
        return Bgr{static_cast<std::uint8_t>(below(256)), static_cast<std::uint8_t>(below(256)),
                   static_cast<std::uint8_t>(below(256))};
    };
    Screen s(w, h, {128, 128, 128});
    for (int i = 0; i < w * h / 150 + 1; ++i) {
        // Both sides must exceed 2, or below() would divide by zero. At w = 16 a box is 2 to 15
        // wide; one of 15 can start at x = 0 or 1, so it always ends inside the screen.
        const int bw = 2 + below(std::min(40, w - 2)), bh = 2 + below(std::min(30, h - 2));
        const int x = below(w - bw + 1), y = below(h - bh + 1);
        s.rect(x, y, bw, bh, colour());
    }
    // The sum is made in int and clamped, so noise of -8 to 8 cannot wrap a byte round. It also
    // hits the alpha bytes, which the next loop sets back to 255.
    for (auto& v : s.bgra) v = static_cast<std::uint8_t>(std::clamp(v + below(17) - 8, 0, 255));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.at(x, y)[3] = 255;
    return s;
}

struct Place {
    int x, y;
    bool operator==(const Place&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Place& p) { return os << "(" << p.x << ", " << p.y << ")"; }

class OpencvModule : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        api = sa::opencv_api(error);
        ASSERT_NE(api, nullptr) << error;
        // Cyrillic letters in the folder: the module opens files through the wide path on Windows.
        root = test::make_temp_dir("sa-opencv-test-");
        dir = root / sa::path_from_text("шаблоны");
        fs::create_directory(dir);
    }
    void TearDown() override {
        // When SetUp stops at a null api, TearDown still runs, but no template has been loaded, so
        // the null pointer is not used here.
        for (auto* t : templates) api->free_template(t);
        // With an error_code, a folder that cannot be removed does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Writes `pixels` (1, 3 or 4 channels in PNG order) and reads them back through the module.
    sa_cv_template* load(int w, int h, int channels, const std::vector<std::uint8_t>& pixels) {
        // The number of templates loaded so far names the file, so each successful load leaves the
        // next one a new name.
        const fs::path path = dir / ("t" + std::to_string(templates.size()) + ".png");
        if (!test::Png::write(path, w, h, channels, pixels)) return nullptr;
        char err[512] = "";
        sa_cv_template* t = api->read_template(sa::path_text(path).c_str(), err, sizeof err);
        // ASSERT_NE works only in functions returning void. This one records the failure and
        // returns null, and the tests stop on that themselves.
        EXPECT_NE(t, nullptr) << err;
        // The fixture owns the template from here and frees it in TearDown; tests only borrow the
        // pointer.
        if (t != nullptr) templates.push_back(t);
        return t;
    }
    // The part of the screen at (x, y), as an RGB PNG template.
    sa_cv_template* cut(const Screen& s, int x, int y, int w, int h) {
        std::vector<std::uint8_t> rgb;
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col) {
                // Screen::at() is not const, so the offset is worked out here. The bytes are then
                // taken in reverse, since the screen holds BGR and the PNG writer wants RGB.
                const std::uint8_t* p = &s.bgra[(static_cast<size_t>(row) * s.width + col) * 4];
                rgb.insert(rgb.end(), {p[2], p[1], p[0]});
            }
        return load(w, h, 3, rgb);
    }
    sa_cv_match exhaustive(const Screen& s, const sa_cv_template* t) {
        sa_cv_match m{};
        char err[512] = "";
        const sa_cv_screen view = s.view();
        // A return of 0 means the search ran, not that it matched: a flat template also gives 0,
        // with found left at 0. Errors such as an oversized template give -1 and a message.
        EXPECT_EQ(api->match_exhaustive(&view, t, &m, err, sizeof err), 0) << err;
        return m;
    }
    sa_cv_match fast(const Screen& s, const sa_cv_template* t, double confidence) {
        sa_cv_match m{};
        char err[512] = "";
        const sa_cv_screen view = s.view();
        // Only the confidence varies between callers. TemplateLargerThanTheScreenIsAnError builds
        // the same settings by hand, so a change to the struct's fields concerns both places.
        const sa_cv_fast_search own_size{confidence, nullptr, 0, {0, 0, 0, 0}, SA_CV_WHOLE, {0, 0, 0, 0}, 0};
        EXPECT_EQ(api->match_fast(&view, t, &own_size, &m, err, sizeof err), 0) << err;
        return m;
    }

    const sa_cv_api* api = nullptr;
    fs::path root, dir;
    std::vector<sa_cv_template*> templates;
};

TEST_F(OpencvModule, BothSearchesFindTheExactPlace) {
    const Screen s = busy_screen(640, 480, 1);
    const sa_cv_template* t = cut(s, 123, 77, 40, 30);
    ASSERT_NE(t, nullptr);
    int w = 0, h = 0;
    api->template_size(t, &w, &h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);

    const sa_cv_match e = exhaustive(s, t);
    EXPECT_EQ(e.found, 1);
    EXPECT_NEAR(e.score, 1.0, 1e-4);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ((Place{e.x, e.y}), (Place{123, 77}));
    const sa_cv_match f = fast(s, t, 0.95);
    EXPECT_EQ(f.found, 1);
    EXPECT_NEAR(f.score, 1.0, 1e-4);
    EXPECT_EQ((Place{f.x, f.y}), (Place{123, 77}));
}

// Sizes around each coarse level's bounds, places at the edges and inside.
TEST_F(OpencvModule, FastAgreesWithExhaustive) {
    const Screen s = busy_screen(800, 600, 2);
    struct Case {
        int x, y, w, h;
    };
    // Several cases touch the far edges: 784 + 16 = 800 and 584 + 16 = 600 put one in the last
    // corner. The 800x600 template leaves a single possible position, (0, 0).
    const Case cases[] = {
        {0, 0, 16, 16},     {784, 584, 16, 16}, {301, 222, 16, 16},  {12, 500, 200, 60}, {600, 540, 200, 60},
        {399, 5, 5, 5},     {795, 595, 5, 5},   {250, 260, 15, 15},  {77, 401, 31, 17},  {500, 100, 64, 64},
        {33, 44, 128, 128}, {640, 10, 160, 9},  {101, 303, 33, 257}, {0, 0, 800, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((::testing::Message() << c.w << "x" << c.h << " at " << Place{c.x, c.y}));
        const sa_cv_template* t = cut(s, c.x, c.y, c.w, c.h);
        ASSERT_NE(t, nullptr);
        const sa_cv_match e = exhaustive(s, t);
        const sa_cv_match f = fast(s, t, 0.8);
        EXPECT_EQ(e.found, 1);
        EXPECT_EQ(f.found, 1);
        EXPECT_EQ((Place{e.x, e.y}), (Place{c.x, c.y}));
        EXPECT_EQ((Place{f.x, f.y}), (Place{c.x, c.y}));
        EXPECT_NEAR(f.score, e.score, 1e-4);
        EXPECT_GE(f.score, 0.8);
    }
}

// The same pattern at three places: both searches report the same one of them, although which
// one the full search reports comes down to its rounding.
TEST_F(OpencvModule, TiedPlacesAreSettledAsTheExhaustiveSearchSettlesThem) {
    // The copies are at least 100 pixels apart in x, so even at side 48 none overwrites another,
    // and all end inside 640x480.
    const Place places[] = {{400, 300}, {100, 300}, {500, 40}};
    for (const int side : {16, 48}) {
        SCOPED_TRACE(side);
        Screen s = busy_screen(640, 480, 3);
        const Screen pattern = busy_screen(side, side, 4);
        for (const Place p : places)
            for (int y = 0; y < side; ++y)
                std::copy_n(pattern.bgra.begin() + y * side * 4, side * 4, s.at(p.x, p.y + y));
        // Cut after all the copies are pasted, so the template equals each of the three exactly
        // and no place has an advantage.
        const sa_cv_template* t = cut(s, 100, 300, side, side);
        ASSERT_NE(t, nullptr);
        const sa_cv_match e = exhaustive(s, t);
        const sa_cv_match f = fast(s, t, 0.9);
        EXPECT_NE(std::find(std::begin(places), std::end(places), Place{e.x, e.y}), std::end(places));
        EXPECT_EQ(f.found, 1);
        EXPECT_EQ((Place{f.x, f.y}), (Place{e.x, e.y}));
        // Compared exactly, not within a tolerance: the fast search has to report the very score
        // the full search gives for that place.
        EXPECT_EQ(f.score, e.score);
    }
}

TEST_F(OpencvModule, TemplateNotOnTheScreenIsNotFound) {
    const Screen s = busy_screen(640, 480, 5);
    std::mt19937 rng(6);
    for (const int side : {8, 24, 96}) {
        SCOPED_TRACE(side);
        std::vector<std::uint8_t> noise(static_cast<size_t>(side) * side * 3);
        for (auto& v : noise) v = static_cast<std::uint8_t>(rng());
        const sa_cv_template* t = load(side, side, 3, noise);
        ASSERT_NE(t, nullptr);
        // The full search takes no confidence and reports its best window however poor, so the
        // score is checked here instead of found.
        EXPECT_LT(exhaustive(s, t).score, 0.8);
        EXPECT_EQ(fast(s, t, 0.8).found, 0);
    }
}

// OpenCV scores a one-colour template 1 everywhere; that must not pass for a match.
TEST_F(OpencvModule, FlatTemplateIsNeverFound) {
    const Screen s = busy_screen(320, 240, 7);
    for (const int side : {4, 40}) {
        SCOPED_TRACE(side);
        const sa_cv_template* t = load(side, side, 3, std::vector<std::uint8_t>(side * side * 3, 90));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(exhaustive(s, t).found, 0);
        // A confidence of -1.0 lets even negative scores through, as FlatWindowsAreNeverTheMatch
        // shows, so found = 0 has to come from the template being flat.
        EXPECT_EQ(fast(s, t, -1.0).found, 0);
    }
}

// A screen that is one colour left of an edge and another right of it, and a template that is
// the opposite edge: every window that is not flat scores below 0, the flat ones have no score
// (OpenCV gives them 0).
TEST_F(OpencvModule, FlatWindowsAreNeverTheMatch) {
    Screen s(256, 120, {200, 200, 200});
    s.rect(128, 0, 128, 120, {50, 50, 50});
    for (const int side : {10, 32}) {
        SCOPED_TRACE(side);
        std::vector<std::uint8_t> edge;
        // The left half is black and the right half white, against a screen that is bright on the
        // left and dark on the right. At side 10, columns 0 to 4 are 0 and 5 to 9 are 255.
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) edge.insert(edge.end(), 3, x < side / 2 ? 0 : 255);
        const sa_cv_template* t = load(side, side, 3, edge);
        ASSERT_NE(t, nullptr);
        const sa_cv_match e = exhaustive(s, t);
        EXPECT_EQ(e.found, 1);
        EXPECT_LT(e.score, 0);
        // A window holds the edge when it covers both columns 127 and 128. At side 10 that means x
        // from 119 to 127, exactly what the two strict bounds allow.
        EXPECT_GT(e.x, 128 - side);  // the window holds the edge
        EXPECT_LT(e.x, 128);
        // A flat window's 0 would satisfy a confidence of 0.0, so this fails if such windows are
        // let in as candidates.
        EXPECT_EQ(fast(s, t, 0.0).found, 0);
        // Every height ties here, and the two ends of the edge too: any window holding the edge
        // with the best score is right.
        const sa_cv_match f = fast(s, t, -1.0);
        EXPECT_EQ(f.found, 1);
        EXPECT_NEAR(f.score, e.score, 1e-5);
        EXPECT_GT(f.x, 128 - side);
        EXPECT_LT(f.x, 128);

        // Here the template has contrast but every window is flat, so neither search has a
        // candidate left, even at -1.0.
        const Screen blank(256, 120, {10, 20, 30});
        EXPECT_EQ(exhaustive(blank, t).found, 0);
        EXPECT_EQ(fast(blank, t, -1.0).found, 0);
    }
}

TEST_F(OpencvModule, TemplateLargerThanTheScreenIsAnError) {
    const Screen s = busy_screen(64, 48, 8);
    // Only the width is too large, by one pixel; the heights are equal. One oversized dimension
    // must be enough to refuse.
    const Screen big = busy_screen(65, 48, 9);
    const sa_cv_template* t = cut(big, 0, 0, 65, 48);
    ASSERT_NE(t, nullptr);
    const sa_cv_screen view = s.view();
    sa_cv_match m{};
    char err[256] = "";
    // Called directly because the exhaustive() and fast() helpers expect a return of 0.
    EXPECT_EQ(api->match_exhaustive(&view, t, &m, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("65x48"), std::string::npos) << err;
    // Cleared so that the second check cannot pass on the message left by the first call.
    err[0] = '\0';
    const sa_cv_fast_search own_size{0.8, nullptr, 0, {0, 0, 0, 0}, SA_CV_WHOLE, {0, 0, 0, 0}, 0};
    EXPECT_EQ(api->match_fast(&view, t, &own_size, &m, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("65x48"), std::string::npos) << err;
}

TEST_F(OpencvModule, UndecodableFileGivesNoTemplate) {
    const fs::path garbage = dir / "garbage.png";
    // The PNG signature is correct and only what follows is garbage, so checking the first bytes
    // would not be enough to refuse it.
    std::ofstream(garbage, std::ios::binary) << "\x89PNG\r\n\x1a\nthis is not an image at all";
    const fs::path empty = dir / "empty.png";
    std::ofstream(empty, std::ios::binary).flush();
    const fs::path huge = dir / "huge.png";
    std::ofstream(huge, std::ios::binary) << "\x89PNG\r\n\x1a\n";
    // Grown to 67108865 bytes, one more than 64 MiB, to test the limit at its nearest refused
    // size.
    fs::resize_file(huge, (64u << 20) + 1);
    struct Case {
        fs::path path;
        std::string reason;
    };
    std::vector<Case> cases = {
        {garbage, "imdecode: not an image OpenCV can decode"},
        {dir / "missing.png", "open: No such file or directory"},
        {empty, "the file is empty"},
        {dir, "open: not a regular file"},
        {huge, "the file is larger than 64 MiB"},
    };
#ifndef _WIN32
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never
    // reaches an end. A module that simply opened and read them would hang the test instead of
    // failing it.
    const fs::path fifo = dir / "fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    cases.push_back({fifo, "open: not a regular file"});
    cases.push_back({"/dev/zero", "open: not a regular file"});
#endif
    for (const auto& c : cases) {
        char err[512] = "";
        EXPECT_EQ(api->read_template(sa::path_text(c.path).c_str(), err, sizeof err), nullptr) << c.path;
        EXPECT_EQ(std::string(err), c.reason) << c.path;
    }
    // 312 bytes that declare 1.2 GB of pixels: refused from the header, before any is decoded.
    char err[512] = "";
    // 20000 * 20000 is 400 million pixels, or 1.2 GB at three bytes each, far above the limit of
    // 33177600 although the file itself is tiny.
    EXPECT_EQ(api->read_template(SA_FIXTURES "/declares-20000x20000.png", err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), "imdecode: the image declares more than 33177600 pixels");
}

// Grey and alpha PNGs come in as 8-bit colour and match the screen they were cut from.
TEST_F(OpencvModule, GreyAndAlphaFilesAreReadAsColour) {
    Screen s = busy_screen(320, 240, 10);
    const int w = 30, h = 20;
    std::vector<std::uint8_t> grey, rgba;
    std::mt19937 rng(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto v = static_cast<std::uint8_t>(rng());
            grey.push_back(v);
            // The grey value goes into all three channels, which is what the grey file must become
            // when read as colour. This patch spans x 150 to 179 and y 90 to 109, clear of the
            // area the alpha file is copied from.
            s.set(150 + x, 90 + y, {v, v, v});
            const std::uint8_t* p = s.at(40 + x, 170 + y);
            // The colours come from the screen but alpha is random, so a score near 1 requires
            // that alpha does not affect the match.
            rgba.insert(rgba.end(), {p[2], p[1], p[0], static_cast<std::uint8_t>(rng())});
        }
    struct Case {
        const char* name;
        int channels;
        // A reference, so the cases share the vectors above, which must outlive the loop.
        const std::vector<std::uint8_t>& pixels;
        Place place;
    };
    for (const Case& c : {Case{"grey", 1, grey, {150, 90}}, Case{"alpha", 4, rgba, {40, 170}}}) {
        SCOPED_TRACE(c.name);
        const sa_cv_template* t = load(w, h, c.channels, c.pixels);
        ASSERT_NE(t, nullptr);
        int tw = 0, th = 0;
        api->template_size(t, &tw, &th);
        EXPECT_EQ(tw, w);
        EXPECT_EQ(th, h);
        const sa_cv_match e = exhaustive(s, t);
        const sa_cv_match f = fast(s, t, 0.9);
        EXPECT_NEAR(e.score, 1.0, 1e-4);
        EXPECT_EQ((Place{e.x, e.y}), c.place);
        EXPECT_EQ(f.found, 1);
        EXPECT_EQ((Place{f.x, f.y}), c.place);
    }
}

}  // namespace
