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
#include "support/memory_screen.hpp"
#include "support/recording_desktop.hpp"
#include "support/temp_dir.hpp"

// What became of an image target, as the sequence tells it apart.
#define EXPECT_CLICKED(call) EXPECT_EQ(call, sa::ImageClick::clicked)
#define EXPECT_NOT_FOUND(call) EXPECT_EQ(call, sa::ImageClick::not_found)

namespace {

namespace fs = std::filesystem;
using sa::Located;
using sa::LocateResult;
using sa::platform::InputResult;
using sa::platform::ScreenImage;
using test::busy_screen;
using test::write_ppm;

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
    sa::Desktop facilities(std::vector<LocateResult> answers = {}) {
        rec.answers = std::move(answers);
        rec.screen = screen;
        return rec.desktop();
    }

    fs::path folder;
    ScreenImage screen;
    test::RecordingDesktop rec;
};

using ImageSearch = Fixture;

TEST_F(ImageSearch, FirstAttemptHitClicksTheCentreAtOnce) {
    test::LogCapture log;
    const auto f = facilities({{Located::found, {100, 50, 41, 31}, {}}});
    const sa::WindowRect window{90, 40, 300, 200};
    EXPECT_CLICKED(sa::find_and_click_image(f, "images/icon.ppm", folder, 0.9, 10, 3, window));
    EXPECT_EQ(rec.clicks, (std::vector<std::pair<double, double>>{{120, 65}}));  // halves rounded down
    EXPECT_TRUE(rec.sleeps.empty());
    EXPECT_EQ(rec.locate_calls, std::vector<double>{0.9});
    EXPECT_EQ(rec.locate_windows, std::vector<std::optional<sa::WindowRect>>{window}) << "looked in first";
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ImageSearch, FallbackWithoutMatchRunsEveryAttemptWithItsWaits) {
    test::LogCapture log;
    write_ppm(folder / "elsewhere.ppm", busy_screen(100, 100, 99), 10, 10, 40, 30);  // not on this screen
    const auto f = facilities({{Located::unavailable, {}, "no module"}});
    EXPECT_NOT_FOUND(sa::find_and_click_image(f, "elsewhere.ppm", folder, 0.8, 10, 3));
    EXPECT_EQ(rec.locate_calls, std::vector<double>{0.8}) << "the primary locator is not asked again";
    EXPECT_EQ(rec.captures, 3);  // the fallback in every attempt, the first one included
    ASSERT_EQ(rec.sleeps.size(), 2u);
    for (double s : rec.sleeps) EXPECT_DOUBLE_EQ(s, 10.0 / 3);
    EXPECT_TRUE(rec.clicks.empty());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[WARNING] Изображение на экране не найдено (OpenCV): elsewhere.ppm"});
}

TEST_F(ImageSearch, UnavailablePrimaryHandsOverToTheFallbackWhichFinds) {
    test::LogCapture log;
    const auto f = facilities({{Located::not_found, {}, {}}, {Located::unavailable, {}, "no module"}});
    EXPECT_CLICKED(sa::find_and_click_image(f, "images/icon.ppm", folder, 0.8, 10, 3));
    EXPECT_EQ(rec.locate_calls.size(), 2u);
    EXPECT_EQ(rec.sleeps.size(), 1u);
    EXPECT_EQ(rec.clicks, (std::vector<std::pair<double, double>>{{220, 135}}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ImageSearch, PrimaryErrorsAreLoggedPerAttempt) {
    test::LogCapture log;
    const auto f = facilities(
        {{Located::error, {}, "capture broke"}, {Located::found, {0, 0, 10, 10}, {}}, {Located::not_found, {}, {}}});
    sa::Desktop failing_click = f;
    failing_click.click = [](double, double) { return InputResult{false, false, "XTestFakeButtonEvent: BadValue"}; };
    EXPECT_NOT_FOUND(sa::find_and_click_image(failing_click, "images/icon.ppm", folder, 0.8, 10, 3));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "[WARNING] Поиск по картинке images/icon.ppm (попытка 1): capture broke",
                  "[WARNING] Поиск по картинке images/icon.ppm (попытка 2): XTestFakeButtonEvent: BadValue",
                  "[WARNING] Изображение на экране не найдено: images/icon.ppm",
              }));
    EXPECT_EQ(rec.captures, 0);
    EXPECT_EQ(rec.sleeps.size(), 2u);
}

// The pointer in a corner ends the run from an image search as from any click: before an
// attempt, and at the click of a match.
TEST_F(ImageSearch, TheFailSafeEndsTheSearchBeforeAnAttemptAndAtItsClick) {
    struct Case {
        const char* what;
        std::size_t corner_at_check;  // the fail-safe check that finds the pointer in a corner (0: none)
        bool click_aborts;
        std::size_t locates;  // the primary locator's calls before the end
    };
    const Case cases[] = {
        {"in a corner from the start", 1, false, 0},
        {"pushed there during the second attempt's wait", 2, false, 1},
        {"there as the match is clicked", 0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RecordingDesktop r;
        r.answers = {{Located::not_found, {}, {}}, {Located::found, {0, 0, 10, 10}, {}}};
        if (c.click_aborts) r.answers = {{Located::found, {0, 0, 10, 10}, {}}};
        sa::Desktop d = r.desktop();
        std::size_t checks = 0;
        d.fail_safe = [&] {
            ++checks;
            return checks == c.corner_at_check ? sa::platform::fail_safe_abort(0, 0) : InputResult{};
        };
        if (c.click_aborts) d.click = [](double, double) { return sa::platform::fail_safe_abort(1919, 0); };
        EXPECT_THROW(sa::find_and_click_image(d, "images/icon.ppm", folder, 0.8, 10, 3), sa::RunError);
        EXPECT_EQ(r.locate_calls.size(), c.locates);
    }
}

TEST_F(ImageSearch, UndecodableTemplateIsReportedByEveryFallbackAttempt) {
    test::LogCapture log;
    const auto f = facilities({{Located::unavailable, {}, {}}});
    EXPECT_NOT_FOUND(sa::find_and_click_image(f, "images/broken.png", folder, 0.8, 10, 3));
    const std::string line =
        "[WARNING] OpenCV не смог прочитать изображение: " + (folder / "images/broken.png").string() +
        " (imdecode: not an image OpenCV can decode)";
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{line, line, line,
                                        "[WARNING] Изображение на экране не найдено (OpenCV): images/broken.png"}));
}

TEST_F(ImageSearch, MissingFileMeansNoAttemptAndPathsComeFromTheProgramFolder) {
    test::LogCapture log;
    const auto f = facilities();
    const fs::path cwd = fs::current_path();
    fs::current_path(folder / "images");  // where "icon.ppm" would be found by mistake
    EXPECT_NOT_FOUND(sa::find_and_click_image(f, "icon.ppm", folder, 0.8, 10, 3));
    fs::current_path(cwd);
    EXPECT_TRUE(rec.locate_calls.empty());
    EXPECT_TRUE(rec.sleeps.empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[WARNING] Файл изображения не найден: icon.ppm"});

    EXPECT_EQ(sa::_resolve_image_path("images/icon.ppm", folder), folder / "images/icon.ppm");
    EXPECT_EQ(sa::_resolve_image_path((folder / "images/icon.ppm").string(), "/nonexistent"),
              folder / "images/icon.ppm");
    EXPECT_FALSE(sa::_resolve_image_path("", folder));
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
    EXPECT_NOT_FOUND(sa::_find_and_click_image_opencv(f, folder / "damaged.ppm", std::nextafter(best.score, 2.0)));
    EXPECT_TRUE(rec.clicks.empty());
    EXPECT_CLICKED(sa::_find_and_click_image_opencv(f, folder / "damaged.ppm", best.score));
    EXPECT_EQ(rec.clicks, (std::vector<std::pair<double, double>>{{best.x + 20, best.y + 15}}));
}

TEST_F(ImageSearch, FallbackErrorsEndTheRun) {
    const auto f = facilities();
    write_ppm(folder / "huge.ppm", busy_screen(700, 20, 3), 0, 0, 700, 20);  // wider than the screen
    EXPECT_THROW(sa::_find_and_click_image_opencv(f, folder / "huge.ppm", 0.8), sa::RunError);
    sa::Desktop no_capture = f;
    no_capture.capture = [](std::string& e) {
        e = "XGetImage failed";
        return std::optional<ScreenImage>();
    };
    EXPECT_THROW(sa::_find_and_click_image_opencv(no_capture, folder / "images/icon.ppm", 0.8), sa::RunError);
    sa::Desktop aborting = f;
    aborting.click = [](double, double) { return InputResult{false, true, "pointer in a corner"}; };
    EXPECT_THROW(sa::_find_and_click_image_opencv(aborting, folder / "images/icon.ppm", 0.8), sa::RunError);
}

TEST_F(ImageSearch, PrimaryLocatorFindsTheCutOnTheCapturedScreen) {
    auto f = facilities();
    f.locate = sa::locate_on_screen;
    test::LogCapture log;
    EXPECT_CLICKED(sa::find_and_click_image(f, "images/icon.ppm", folder, 0.8, 10, 3));
    EXPECT_EQ(rec.clicks, (std::vector<std::pair<double, double>>{{220, 135}}));
    EXPECT_EQ(rec.captures, 1);
    const auto broken = sa::locate_on_screen(f, folder / "images/broken.png", 0.8);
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
    primary.locate = sa::locate_on_screen;
    EXPECT_CLICKED(sa::find_and_click_image(primary, "картинки/значок.ppm", folder, 0.8, 10, 3));
    EXPECT_EQ(rec.clicks, at_origin);

    rec.clicks.clear();
    EXPECT_CLICKED(sa::find_and_click_image(facilities({{Located::unavailable, {}, "no module"}}),
                                            "картинки/значок.ppm", folder, 0.8, 10, 3));
    EXPECT_EQ(rec.clicks, at_origin) << "the fallback";
    EXPECT_TRUE(log.lines().empty());
}

// With the window known, its area (and a margin) is captured and searched alone; the whole
// screen only when the image is not there (the area may be too small to hold it), or the area
// has no pixel on the screen. A virtual
// screen whose first pixel is left of and above the main one's included.
TEST_F(ImageSearch, PrimaryLocatorLooksInTheWindowsAreaAloneFirst) {
    struct Case {
        const char* name;
        sa::WindowRect window;
        int whole_captures;
    };
    const Case cases[] = {
        {"around the icon", {150, 100, 200, 100}, 0},
        {"elsewhere", {450, 250, 100, 80}, 1},
        {"across the screen's edge", {560, 330, 200, 200}, 1},
        {"off the screen", {900, 900, 100, 100}, 1},
        {"with a corner of the screen smaller than the image", {-60, -60, 0, 0}, 1},
    };
    for (const int origin : {0, -500}) {
        screen.origin_x = screen.origin_y = origin;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", origin " + std::to_string(origin));
            rec = {};
            auto f = facilities();
            const sa::WindowRect window{c.window.left + origin, c.window.top + origin, c.window.width, c.window.height};
            const LocateResult r = sa::locate_on_screen(f, folder / "images/icon.ppm", 0.8, window);
            ASSERT_EQ(r.status, Located::found) << r.error;
            EXPECT_EQ(r.box, (sa::WindowRect{200 + origin, 120 + origin, 40, 30}));
            EXPECT_EQ(rec.area_captures, std::vector<sa::WindowRect>{sa::first_area(window)});
            EXPECT_EQ(rec.captures, c.whole_captures);
        }
    }
    // Without the window, the whole screen at once.
    rec = {};
    auto f = facilities();
    EXPECT_EQ(sa::locate_on_screen(f, folder / "images/icon.ppm", 0.8).status, Located::found);
    EXPECT_TRUE(rec.area_captures.empty());
    EXPECT_EQ(rec.captures, 1);
}

// The preparation captures what the first search does, the whole screen and an area of it; an
// image search that then fails to capture is still only a failure of its own.
TEST_F(ImageSearch, PreparationCapturesTheScreenAndAnArea) {
    auto f = facilities();
    EXPECT_EQ(sa::prepare_image_search(f, {"images/icon.ppm", "images/broken.png", "images/none.png"}, folder), "");
    EXPECT_EQ(rec.captures, 1);
    EXPECT_EQ(rec.area_captures.size(), 1u);
    rec.screen.reset();
    EXPECT_EQ(sa::locate_on_screen(f, folder / "images/icon.ppm", 0.8, sa::WindowRect{150, 100, 200, 100}).status,
              Located::error);
}

// An attempt whose capture is the one an attempt before found nothing on is answered from it;
// a screen that changed meanwhile, in the window's area or outside it, is searched again.
TEST_F(ImageSearch, APreviousAttemptsAnswerServesOnlyTheSamePixels) {
    const ScreenImage with_icon = screen;
    // The icon hidden under a copy of another part of the screen.
    ScreenImage without = screen;
    for (int y = 120; y < 150; ++y)
        for (int x = 200; x < 240; ++x)
            for (int c = 0; c < 4; ++c)
                without.bgra[(std::size_t(y) * 640 + x) * 4 + c] =
                    screen.bgra[(std::size_t(y + 200) * 640 + x + 300) * 4 + c];
    struct Case {
        const char* name;
        std::optional<sa::WindowRect> window;
    };
    for (const Case& c :
         {Case{"window around the icon", sa::WindowRect{150, 100, 200, 100}},
          Case{"window elsewhere", sa::WindowRect{450, 250, 100, 80}}, Case{"no window", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        screen = without;
        auto f = facilities();
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_EQ(sa::locate_on_screen(f, folder / "images/icon.ppm", 0.8, c.window).status, Located::not_found);
        rec.screen = with_icon;
        const LocateResult r = sa::locate_on_screen(f, folder / "images/icon.ppm", 0.8, c.window);
        EXPECT_EQ(r.status, Located::found);
        EXPECT_EQ(r.box, (sa::WindowRect{200, 120, 40, 30}));
    }
}

}  // namespace
