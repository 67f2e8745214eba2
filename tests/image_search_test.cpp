// The image search's attempts, waits and fallback over screens kept in memory, with the real
// OpenCV module matching.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/paths.hpp"
#include "screen/image_search.hpp"
#include "screen/opencv_module.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using sa::Located;
using sa::LocateResult;
using sa::json;
using sa::platform::InputResult;
using sa::platform::ScreenImage;

// A busy screen of coloured blocks, so that any cut of it is found in one place.
ScreenImage busy_screen(int width, int height, std::uint32_t seed) {
    ScreenImage s{width, height, 0, 0, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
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
void write_ppm(const fs::path& path, const ScreenImage& s, int left, int top, int width, int height) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) {
            const std::uint8_t* p = &s.bgra[(std::size_t(y) * s.width + x) * 4];
            out.put(char(p[2])).put(char(p[1])).put(char(p[0]));
        }
}

struct Recorder {
    std::vector<std::pair<double, double>> clicks;
    std::vector<double> sleeps;
    std::vector<std::optional<double>> locate_calls;
    int captures = 0;
};

struct Fixture : ::testing::Test {
    void SetUp() override {
        folder = test::make_temp_dir("sa-images-");
        fs::create_directories(folder / "images");
        screen = busy_screen(640, 400, 7);
        write_ppm(folder / "images" / "icon.ppm", screen, 200, 120, 40, 30);
        std::ofstream(folder / "images" / "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\n not really";
        std::string error;
        ASSERT_NE(sa::opencv_api(error), nullptr) << error;
    }
    void TearDown() override { fs::remove_all(folder); }

    // The desktop in memory; the primary locator answers from `answers`, then "not found".
    sa::ScreenFacilities facilities(std::vector<LocateResult> answers = {}) {
        auto queue = std::make_shared<std::vector<LocateResult>>(std::move(answers));
        return {
            .locate = [this, queue](const fs::path&, std::optional<double> c) {
                rec.locate_calls.push_back(c);
                if (queue->empty()) return LocateResult{Located::not_found, {}, {}};
                LocateResult r = queue->front();
                queue->erase(queue->begin());
                return r;
            },
            .capture_available = [](std::string&) { return true; },
            .capture = [this](std::string&) {
                ++rec.captures;
                return std::optional<ScreenImage>(screen);
            },
            .click = [this](double x, double y) {
                rec.clicks.emplace_back(x, y);
                return InputResult{};
            },
            .sleep = [this](double s) { rec.sleeps.push_back(s); },
        };
    }

    fs::path folder;
    ScreenImage screen;
    Recorder rec;
};

using ImageSearch = Fixture;

TEST_F(ImageSearch, FirstAttemptHitClicksTheCentreAtOnce) {
    test::LogCapture log;
    const auto f = facilities({{Located::found, {100, 50, 41, 31}, {}}});
    EXPECT_TRUE(sa::find_and_click_image("images/icon.ppm", folder, 0.9, 10, 3, f));
    EXPECT_EQ(rec.clicks, (std::vector<std::pair<double, double>>{{120, 65}}));  // halves rounded down
    EXPECT_TRUE(rec.sleeps.empty());
    EXPECT_EQ(rec.locate_calls, std::vector<std::optional<double>>{0.9});
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ImageSearch, RefusedConfidenceRetriesWithoutItThenStaysOnTheFallback) {
    test::LogCapture log;
    write_ppm(folder / "elsewhere.ppm", busy_screen(100, 100, 99), 10, 10, 40, 30);  // not on this screen
    const auto f = facilities({{Located::confidence_refused, {}, {}}});
    EXPECT_FALSE(sa::find_and_click_image("elsewhere.ppm", folder, 0.8, 10, 3, f));
    EXPECT_EQ(rec.locate_calls, (std::vector<std::optional<double>>{0.8, std::nullopt}));
    EXPECT_EQ(rec.captures, 3);  // the fallback in every attempt, the first one included
    ASSERT_EQ(rec.sleeps.size(), 2u);
    for (double s : rec.sleeps) EXPECT_DOUBLE_EQ(s, 10.0 / 3);
    EXPECT_TRUE(rec.clicks.empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[WARNING] Изображение на экране не найдено (OpenCV): elsewhere.ppm"});
}

TEST_F(ImageSearch, UnavailablePrimaryHandsOverToTheFallbackWhichFinds) {
    test::LogCapture log;
    const auto f = facilities({{Located::not_found, {}, {}}, {Located::unavailable, {}, "no module"}});
    EXPECT_TRUE(sa::find_and_click_image("images/icon.ppm", folder, 0.8, 10, 3, f));
    EXPECT_EQ(rec.locate_calls.size(), 2u);
    EXPECT_EQ(rec.sleeps.size(), 1u);
    EXPECT_EQ(rec.clicks, (std::vector<std::pair<double, double>>{{220, 135}}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ImageSearch, PrimaryErrorsAreLoggedPerAttempt) {
    test::LogCapture log;
    const auto f = facilities({{Located::error, {}, "capture broke"},
                               {Located::found, {0, 0, 10, 10}, {}},
                               {Located::not_found, {}, {}}});
    sa::ScreenFacilities failing_click = f;
    failing_click.click = [](double, double) { return InputResult{false, true, "pointer in a corner"}; };
    EXPECT_FALSE(sa::find_and_click_image("images/icon.ppm", folder, 0.8, 10, 3, failing_click));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[WARNING] Поиск по картинке images/icon.ppm (попытка 1): capture broke",
                               "[WARNING] Поиск по картинке images/icon.ppm (попытка 2): pointer in a corner",
                               "[WARNING] Изображение на экране не найдено: images/icon.ppm",
                           }));
    EXPECT_EQ(rec.captures, 0);
    EXPECT_EQ(rec.sleeps.size(), 2u);
}

TEST_F(ImageSearch, UndecodableTemplateIsReportedByEveryFallbackAttempt) {
    test::LogCapture log;
    const auto f = facilities({{Located::unavailable, {}, {}}});
    EXPECT_FALSE(sa::find_and_click_image("images/broken.png", folder, 0.8, 10, 3, f));
    const std::string line = "[WARNING] OpenCV не смог прочитать изображение: " + (folder / "images/broken.png").string() +
                             " (imdecode: not an image OpenCV can decode)";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{line, line, line,
                                                     "[WARNING] Изображение на экране не найдено (OpenCV): images/broken.png"}));
}

TEST_F(ImageSearch, MissingFileMeansNoAttemptAndPathsComeFromTheProgramFolder) {
    test::LogCapture log;
    const auto f = facilities();
    const fs::path cwd = fs::current_path();
    fs::current_path(folder / "images");  // where "icon.ppm" would be found by mistake
    EXPECT_FALSE(sa::find_and_click_image("icon.ppm", folder, 0.8, 10, 3, f));
    fs::current_path(cwd);
    EXPECT_TRUE(rec.locate_calls.empty());
    EXPECT_TRUE(rec.sleeps.empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[WARNING] Файл изображения не найден: icon.ppm"});

    EXPECT_EQ(sa::_resolve_image_path("images/icon.ppm", folder), folder / "images/icon.ppm");
    EXPECT_EQ(sa::_resolve_image_path((folder / "images/icon.ppm").string(), "/nonexistent"),
              folder / "images/icon.ppm");
    EXPECT_FALSE(sa::_resolve_image_path("", folder));
    EXPECT_FALSE(sa::_resolve_image_path(nullptr, folder));
}

TEST_F(ImageSearch, FallbackAcceptsAScoreExactlyAtTheConfidence) {
    // A damaged copy of a place, so the best score is well below 1 and known only to OpenCV.
    ScreenImage damaged = screen;
    for (int y = 120; y < 150; y += 3)
        for (int x = 200; x < 240; x += 2) damaged.bgra[(std::size_t(y) * damaged.width + x) * 4] ^= 0x5a;
    write_ppm(folder / "damaged.ppm", damaged, 200, 120, 40, 30);
    std::string error;
    const sa_cv_api* api = sa::opencv_api(error);
    sa_cv_template* t = api->read_template(sa::path_text(folder / "damaged.ppm").c_str(), nullptr, 0);
    ASSERT_NE(t, nullptr);
    const sa_cv_screen view{screen.width, screen.height, screen.bgra.data()};
    sa_cv_match best{};
    char message[256] = "";
    ASSERT_EQ(api->match_exhaustive(&view, t, &best, message, sizeof message), 0) << message;
    api->free_template(t);
    ASSERT_TRUE(best.found);
    ASSERT_LT(best.score, 0.99);

    const auto f = facilities();
    EXPECT_FALSE(sa::_find_and_click_image_opencv(folder / "damaged.ppm", std::nextafter(best.score, 2.0), f));
    EXPECT_TRUE(rec.clicks.empty());
    EXPECT_TRUE(sa::_find_and_click_image_opencv(folder / "damaged.ppm", best.score, f));
    EXPECT_EQ(rec.clicks, (std::vector<std::pair<double, double>>{{best.x + 20, best.y + 15}}));
}

TEST_F(ImageSearch, FallbackErrorsEndTheRun) {
    const auto f = facilities();
    write_ppm(folder / "huge.ppm", busy_screen(700, 20, 3), 0, 0, 700, 20);  // wider than the screen
    EXPECT_THROW(sa::_find_and_click_image_opencv(folder / "huge.ppm", 0.8, f), sa::RunError);
    sa::ScreenFacilities no_capture = f;
    no_capture.capture = [](std::string& e) {
        e = "XGetImage failed";
        return std::optional<ScreenImage>();
    };
    EXPECT_THROW(sa::_find_and_click_image_opencv(folder / "images/icon.ppm", 0.8, no_capture), sa::RunError);
    sa::ScreenFacilities aborting = f;
    aborting.click = [](double, double) { return InputResult{false, true, "pointer in a corner"}; };
    EXPECT_THROW(sa::_find_and_click_image_opencv(folder / "images/icon.ppm", 0.8, aborting), sa::RunError);
}

TEST_F(ImageSearch, PrimaryLocatorFindsTheCutOnTheCapturedScreen) {
    auto f = facilities();
    f.locate = [&f](const fs::path& image, std::optional<double> c) { return sa::locate_on_screen(image, c, f); };
    test::LogCapture log;
    EXPECT_TRUE(sa::find_and_click_image("images/icon.ppm", folder, 0.8, 10, 3, f));
    EXPECT_EQ(rec.clicks, (std::vector<std::pair<double, double>>{{220, 135}}));
    EXPECT_EQ(rec.captures, 1);
    const auto broken = sa::locate_on_screen(folder / "images/broken.png", 0.8, f);
    EXPECT_EQ(broken.status, Located::error);
}

TEST_F(ImageSearch, BothLocatorsAddTheVirtualScreensOriginAndReadCyrillicPaths) {
    // A monitor left of and above the main one: the capture's first pixel is screen point
    // (-1920, -200), as Windows reports such a virtual screen.
    screen.origin_x = -1920;
    screen.origin_y = -200;
    fs::create_directories(folder / sa::path_from_text("картинки"));
    write_ppm(folder / sa::path_from_text("картинки/значок.ppm"), screen, 200, 120, 40, 30);
    const std::vector<std::pair<double, double>> at_origin = {{220 - 1920, 135 - 200}};
    test::LogCapture log;

    auto primary = facilities();
    primary.locate = [&primary](const fs::path& image, std::optional<double> c) {
        return sa::locate_on_screen(image, c, primary);
    };
    EXPECT_TRUE(sa::find_and_click_image("картинки/значок.ppm", folder, 0.8, 10, 3, primary));
    EXPECT_EQ(rec.clicks, at_origin);

    rec.clicks.clear();
    EXPECT_TRUE(sa::find_and_click_image("картинки/значок.ppm", folder, 0.8, 10, 3,
                                         facilities({{Located::unavailable, {}, "no module"}})));
    EXPECT_EQ(rec.clicks, at_origin) << "the fallback";
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
