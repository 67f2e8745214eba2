// The fast and the exhaustive search on real screenshots (GTK 3's widget factory, light and dark,
// at 1280x800), with templates of real controls cut from them: both find each control where it
// was cut, and where a template is searched on the other theme they agree (the same place, or
// nothing found by both). On a busy screen made of both, looked at in a window first or not, they
// agree too, and the locator's capture of the window's area alone, searched before the rest,
// finds what one search of the whole screen finds; and the fast search finds each control on the screenshots drawn larger or smaller,
// as on a screen of another display scale.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "screen/image_search.hpp"
#include "screen/opencv_module.hpp"
#include "support/recording_desktop.hpp"
#include "support/temp_dir.hpp"

// OpenCV 4.6's headers mix enumerations in arithmetic, which C++20 warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;

constexpr double confidence = 0.8;

struct Control {
    const char* name;
    cv::Rect at;
};

// Places in both screenshots (the themes share the layout). Several have a near twin on the
// screen: a disabled copy, the same label in grey, another tab.
const Control controls[] = {
    {"text field", {16, 238, 318, 31}},
    {"disabled text field", {16, 194, 354, 31}},
    {"toggle button", {393, 62, 142, 32}},
    {"font button", {393, 326, 142, 32}},
    {"label", {15, 333, 34, 17}},
    {"checked box", {19, 372, 16, 16}},
    {"tree view icon", {1141, 112, 18, 18}},
    {"tab", {640, 14, 84, 26}},
    {"link", {429, 465, 71, 16}},
    {"radio button", {145, 372, 16, 16}},
};

struct Screen {
    cv::Mat bgr, bgra;
    sa_cv_screen view() const { return {bgra.cols, bgra.rows, bgra.data}; }
};

Screen load(const char* name) {
    Screen s;
    s.bgr = cv::imread(std::string(SA_FIXTURES) + "/" + name, cv::IMREAD_COLOR);
    if (!s.bgr.empty()) cv::cvtColor(s.bgr, s.bgra, cv::COLOR_BGR2BGRA);
    return s;
}

struct Searches {
    sa_cv_match fast{}, exhaustive{};
};

Screen from_bgr(const cv::Mat& bgr) {
    Screen s;
    s.bgr = bgr;
    cv::cvtColor(s.bgr, s.bgra, cv::COLOR_BGR2BGRA);
    return s;
}

cv::Mat flipped(const cv::Mat& m, int code) {
    cv::Mat out;
    cv::flip(m, out, code);
    return out;
}

class Agreement : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        api = sa::opencv_api(error);
        ASSERT_NE(api, nullptr) << error;
        for (const auto* s : {&light, &dark}) ASSERT_FALSE(s->bgr.empty()) << "fixture missing in " SA_FIXTURES;
    }
    void TearDown() override { fs::remove_all(dir); }

    sa_cv_template* read(const cv::Mat& pixels) {
        const fs::path file = dir / "template.png";
        cv::imwrite(file.string(), pixels);
        char err[512] = "";
        sa_cv_template* t = api->read_template(sa::path_text(file).c_str(), err, sizeof err);
        EXPECT_NE(t, nullptr) << err;
        return t;
    }

    // The template's score at `at` of the screen, by the exhaustive search.
    double exhaustive_score(const cv::Mat& screen, const cv::Mat& templ, cv::Point at) {
        sa_cv_template* t = read(templ);
        const Screen s = from_bgr(screen(cv::Rect(at, templ.size())).clone());
        sa_cv_match e{};
        char err[512] = "";
        const sa_cv_screen view = s.view();
        EXPECT_EQ(api->match_exhaustive(&view, t, &e, err, sizeof err), 0) << err;
        api->free_template(t);
        return e.score;
    }
    // Every `step`-th pixel of the image inverted: lower scores, step by step.
    static cv::Mat damaged(const cv::Mat& m, int step) {
        cv::Mat out = m.clone();
        if (step > 0)
            for (int i = 0; i < static_cast<int>(out.total()); i += step)
                out.at<cv::Vec3b>(i) = cv::Vec3b(255, 255, 255) - out.at<cv::Vec3b>(i);
        return out;
    }
    // `copy` drawn on the screen at `at`, damaged until it scores from `low` up to below `high`
    // there; its score.
    double damaged_into(cv::Mat& screen, const cv::Mat& copy, cv::Point at, double low, double high) {
        double score = -1;
        for (int step = 5; step <= 5000 && !(score >= low && score < high); step += 1 + step / 8) {
            damaged(copy, step).copyTo(screen(cv::Rect(at, copy.size())));
            score = exhaustive_score(screen, copy, at);
        }
        return score;
    }
    // Screenshots over one another, as a desktop full of windows: the light one uncovered, the
    // dark one over the others' corner, two more turned round; 1920x1080.
    cv::Mat busy_screen() const {
        cv::Mat tiles(1600, 2560, CV_8UC3);
        light.bgr.copyTo(tiles(cv::Rect(0, 0, 1280, 800)));
        flipped(dark.bgr, 1).copyTo(tiles(cv::Rect(1280, 0, 1280, 800)));
        flipped(light.bgr, 0).copyTo(tiles(cv::Rect(0, 800, 1280, 800)));
        dark.bgr.copyTo(tiles(cv::Rect(640, 280, 1280, 800)));
        return tiles(cv::Rect(0, 0, 1920, 1080)).clone();
    }

    sa_cv_match fast(const Screen& on, const sa_cv_template* t, const std::vector<double>& scales,
                     sa_cv_area first = {0, 0, 0, 0}) {
        sa_cv_match m{};
        char err[512] = "";
        const sa_cv_screen s = on.view();
        const sa_cv_fast_search how{
            confidence, scales.data(), static_cast<int>(scales.size()), first, SA_CV_WHOLE, {0, 0, 0, 0}, 0};
        EXPECT_EQ(api->match_fast(&s, t, &how, &m, err, sizeof err), 0) << err;
        return m;
    }

    Searches search(const Screen& from, const Control& c, const Screen& on) {
        sa_cv_template* t = read(from.bgr(c.at));
        Searches r;
        if (t == nullptr) return r;
        r.fast = fast(on, t, {});
        char err[512] = "";
        const sa_cv_screen s = on.view();
        EXPECT_EQ(api->match_exhaustive(&s, t, &r.exhaustive, err, sizeof err), 0) << err;
        api->free_template(t);
        return r;
    }

    const sa_cv_api* api = nullptr;
    fs::path dir = test::make_temp_dir("sa-agreement-");
    Screen light = load("widget-factory-light.png");
    Screen dark = load("widget-factory-dark.png");
};

}  // namespace

TEST_F(Agreement, EachControlIsFoundWhereItWasCut) {
    for (const Screen* screen : {&light, &dark})
        for (const Control& c : controls) {
            SCOPED_TRACE(std::string(c.name) + (screen == &light ? ", light" : ", dark"));
            const Searches r = search(*screen, c, *screen);
            ASSERT_TRUE(r.fast.found);
            EXPECT_EQ(cv::Point(r.fast.x, r.fast.y), c.at.tl());
            EXPECT_NEAR(r.fast.score, 1.0, 1e-4);
            EXPECT_EQ(cv::Point(r.exhaustive.x, r.exhaustive.y), c.at.tl());
        }
}

TEST_F(Agreement, ControlsOfTheOtherThemeAreFoundAtTheSamePlaceOrByNeither) {
    for (const Screen* from : {&light, &dark})
        for (const Control& c : controls) {
            SCOPED_TRACE(std::string(c.name) + (from == &light ? ", light on dark" : ", dark on light"));
            const Searches r = search(*from, c, from == &light ? dark : light);
            const bool exhaustive_found = r.exhaustive.found && r.exhaustive.score >= confidence;
            EXPECT_EQ(bool(r.fast.found), exhaustive_found) << "exhaustive score " << r.exhaustive.score;
            if (r.fast.found && exhaustive_found) {
                EXPECT_EQ(cv::Point(r.fast.x, r.fast.y), cv::Point(r.exhaustive.x, r.exhaustive.y));
            }
        }
}

// On a busy screen, wherever the fast search is told to look first.
TEST_F(Agreement, OnABusyScreenBothAgreeWhereverTheFastSearchLooksFirst) {
    const cv::Mat busy = busy_screen();
    const Screen screen = from_bgr(busy);
    struct First {
        const char* name;
        sa_cv_area area;
    };
    // A window around the controls, one elsewhere (the search goes on over the rest), none.
    const First firsts[] = {{"window around them", {-40, -40, 1400, 900}},
                            {"window elsewhere", {1300, 700, 700, 400}},
                            {"whole screen", {0, 0, 0, 0}}};
    auto exhaustive = [&](const cv::Mat& bgr, const sa_cv_template* t) {
        const Screen part = from_bgr(bgr.clone());
        sa_cv_match e{};
        char err[512] = "";
        const sa_cv_screen s = part.view();
        EXPECT_EQ(api->match_exhaustive(&s, t, &e, err, sizeof err), 0) << err;
        return e;
    };
    for (const Screen* from : {&light, &dark})
        for (const Control& c : controls) {
            sa_cv_template* t = read(from->bgr(c.at));
            ASSERT_NE(t, nullptr);
            const sa_cv_match whole = exhaustive(busy, t);
            for (const First& f : firsts) {
                SCOPED_TRACE(std::string(c.name) + (from == &light ? ", light" : ", dark") + ", " + f.name);
                // What the exhaustive search finds in the part looked at first, if anything reaches
                // the confidence there, else over the whole screen.
                sa_cv_match e = whole;
                const cv::Rect part =
                    cv::Rect(f.area.x, f.area.y, f.area.width, f.area.height) & cv::Rect(0, 0, busy.cols, busy.rows);
                if (!part.empty()) {
                    const sa_cv_match inside = exhaustive(busy(part), t);
                    if (inside.found && inside.score >= confidence) e = inside, e.x += part.x, e.y += part.y;
                }
                const bool exhaustive_found = e.found && e.score >= confidence;
                const sa_cv_match m = fast(screen, t, {1.0}, f.area);
                EXPECT_EQ(bool(m.found), exhaustive_found) << "exhaustive score " << e.score;
                if (m.found && exhaustive_found) {
                    EXPECT_EQ(cv::Point(m.x, m.y), cv::Point(e.x, e.y));
                }
            }
            api->free_template(t);
        }
}

// The locator captures the window's area and searches it alone, at every scale, before it
// captures the whole screen for the rest: what it finds is what one search of the whole screen,
// the area first, finds, to the pixel and the scale. Ties in the area that only the whole
// screen's pixels settle (two copies of a control by the area's edge) included.
TEST_F(Agreement, TheWindowsAreaSearchedAloneFindsWhatTheWholeScreenSearchFinds) {
    cv::Mat busy = busy_screen();
    // Twins: the toggle button twice more, side by side at the bottom right, by the edge of the
    // area of the last window below.
    const cv::Rect toggle = controls[2].at;
    light.bgr(toggle).copyTo(busy(cv::Rect(1700, 1000, toggle.width, toggle.height)));
    light.bgr(toggle).copyTo(busy(cv::Rect(1760, 1040, toggle.width, toggle.height)));
    test::RecordingDesktop recording;
    recording.screen =
        sa::platform::ScreenImage{busy.cols, busy.rows, 0, 0, std::vector<std::uint8_t>(busy.total() * 4)};
    cv::cvtColor(busy, cv::Mat(busy.rows, busy.cols, CV_8UC4, recording.screen->bgra.data()), cv::COLOR_BGR2BGRA);
    const Screen screen = from_bgr(busy);
    const sa::Desktop desktop = recording.desktop();
    struct Window {
        const char* name;
        sa::WindowRect rect;
        // The captures for the toggle button, of an area and of the whole screen: the area alone
        // when it settles it; the whole screen to look beyond it; a wider area to settle the
        // twins by its edge as over the whole screen.
        int toggle_areas, toggle_screens;
    };
    const Window windows[] = {
        {"around the controls", {30, 30, 1300, 800}, 1, 0},
        {"elsewhere", {1300, 300, 500, 300}, 1, 1},
        {"over the right and bottom edges", {1500, 850, 600, 400}, 2, 0},
        {"off the screen", {2500, 1500, 300, 200}, 1, 1},
        {"larger than the screen", {-100, -100, 2200, 1300}, 1, 0},
        {"around the twins", {1660, 960, 146, 70}, 1, 0},
    };
    cv::Mat noise(30, 90, CV_8UC3);
    cv::theRNG().state = 21;
    cv::randu(noise, 0, 256);
    struct Cut {
        std::string name;
        cv::Mat pixels;
    };
    std::vector<Cut> cuts = {{"noise", noise}, {"toggle button", light.bgr(toggle)}};
    for (const int i : {3, 6}) cuts.push_back({std::string(controls[i].name) + ", dark", dark.bgr(controls[i].at)});
    const std::vector<double> order = sa::scale_order(1.0);
    for (size_t k = 0; k < cuts.size(); ++k) {
        // A file of its own: the locator keeps what it decoded by path.
        const fs::path file = dir / ("cut" + std::to_string(k) + ".png");
        cv::imwrite(file.string(), cuts[k].pixels);
        char err[512] = "";
        sa_cv_template* t = api->read_template(sa::path_text(file).c_str(), err, sizeof err);
        ASSERT_NE(t, nullptr) << err;
        for (const Window& w : windows) {
            SCOPED_TRACE(cuts[k].name + ", window " + w.name);
            const sa::WindowRect area = sa::first_area(w.rect);
            const sa_cv_match whole = fast(screen, t, order, {area.left, area.top, area.width, area.height});
            recording.area_captures.clear();
            recording.captures = 0;
            const sa::LocateResult r = sa::locate_on_screen(desktop, file, confidence, w.rect);
            ASSERT_FALSE(recording.area_captures.empty());
            EXPECT_EQ(recording.area_captures[0], area);
            ASSERT_NE(r.status, sa::Located::error) << r.error;
            EXPECT_EQ(r.status == sa::Located::found, bool(whole.found)) << "score " << whole.score;
            if (r.status == sa::Located::found && whole.found) {
                EXPECT_EQ(r.box, (sa::WindowRect{whole.x, whole.y, whole.width, whole.height}));
            }
            if (cuts[k].name == "toggle button") {
                EXPECT_EQ(recording.area_captures.size(), size_t(w.toggle_areas));
                EXPECT_EQ(recording.captures, w.toggle_screens);
            }
        }
        api->free_template(t);
    }
}

// The light screenshot drawn at other display scales fills the screen; each control, cut at
// 100 %, is looked for at the scales a run tries on a desktop that reports its scale.
TEST_F(Agreement, ControlsCutAtOneScaleAreFoundOnScreensOfAnother) {
    int at_centre = 0, at_twin = 0;
    // Not on any of these screens: a control upside down, and noise.
    cv::Mat noise(30, 90, CV_8UC3);
    cv::theRNG().state = 20;
    cv::randu(noise, 0, 256);
    const cv::Mat absent[] = {flipped(light.bgr(controls[2].at), 0), noise};
    for (const double factor : {1.25, 1.5, 2.0, 0.8}) {
        cv::Mat drawn;
        cv::resize(light.bgr, drawn, cv::Size(), factor, factor, factor < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
        const Screen screen = from_bgr(drawn);
        const std::vector<double> order = sa::scale_order(factor);
        for (const Control& c : controls) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(factor));
            sa_cv_template* t = read(light.bgr(c.at));
            ASSERT_NE(t, nullptr);
            const sa_cv_match m = fast(screen, t, order);
            api->free_template(t);
            ASSERT_TRUE(m.found) << "best score " << m.score;
            const cv::Point2d centre((c.at.x + c.at.width / 2.0) * factor, (c.at.y + c.at.height / 2.0) * factor);
            const cv::Point2d found(m.x + m.width / 2.0, m.y + m.height / 2.0);
            if (std::abs(found.x - centre.x) <= 2 && std::abs(found.y - centre.y) <= 2) {
                ++at_centre;
                continue;
            }
            // Elsewhere only where a twin of the control (another toggle button, a disabled
            // field) scores above the control itself once drawn at that size: the exhaustive
            // search of the control resized so finds the same place.
            cv::Mat resized;
            cv::resize(light.bgr(c.at), resized, cv::Size(m.width, m.height), 0, 0,
                       m.scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
            sa_cv_template* r = read(resized);
            ASSERT_NE(r, nullptr);
            sa_cv_match e{};
            char err[512] = "";
            const sa_cv_screen view = screen.view();
            EXPECT_EQ(api->match_exhaustive(&view, r, &e, err, sizeof err), 0) << err;
            api->free_template(r);
            EXPECT_LE(std::abs(e.x - m.x), 2) << "found at scale " << m.scale << ", score " << m.score << " against "
                                              << e.score << " at " << e.x << ", " << e.y;
            EXPECT_LE(std::abs(e.y - m.y), 2) << "found at scale " << m.scale << ", score " << m.score << " against "
                                              << e.score << " at " << e.x << ", " << e.y;
            ++at_twin;
        }
        for (const cv::Mat& a : absent) {
            SCOPED_TRACE("absent " + std::to_string(a.cols) + "x" + std::to_string(a.rows) + " at " +
                         std::to_string(factor));
            sa_cv_template* t = read(a);
            ASSERT_NE(t, nullptr);
            const sa_cv_match m = fast(screen, t, order);
            api->free_template(t);
            EXPECT_FALSE(m.found) << "at " << m.x << ", " << m.y << " scale " << m.scale << " score " << m.score;
        }
    }
    std::cout << "across scales: " << at_centre << " at the control's scaled centre, " << at_twin << " at a twin\n";
}

// The control at the template's own size, a little changed, and a copy of it drawn 25 % larger
// elsewhere: the copy is taken only when it scores clearly better, by the scores the exhaustive
// search gives each at its size.
TEST_F(Agreement, AnotherScaleMustBeatTheOwnSizeByAMargin) {
    const cv::Rect control = controls[3].at;  // the font button, which has no twin
    const cv::Mat pixels = light.bgr(control).clone();
    cv::Mat larger;
    cv::resize(pixels, larger, cv::Size(), 1.25, 1.25, cv::INTER_CUBIC);
    const cv::Point decoy_at(700, 600);
    struct Case {
        const char* name;
        int own_damage;             // every n-th pixel inverted
        double gain_from, gain_to;  // the copy's score over the control's, damaged to lie there
        bool copy_taken;
    };
    const Case cases[] = {
        {"own size nearly intact, the copy a little better", 1500, 0.005, 0.025, false},
        {"own size changed, the copy a little better", 120, 0.005, 0.025, false},
        {"own size changed, the copy far better", 120, 0.05, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat screen = light.bgr.clone();
        damaged(pixels, c.own_damage).copyTo(screen(control));
        const double own = exhaustive_score(screen, pixels, control.tl());
        ASSERT_GE(own, confidence);
        const double copy = damaged_into(screen, larger, decoy_at, own + c.gain_from, own + c.gain_to);
        ASSERT_GE(copy, own + c.gain_from) << "no damage puts the copy there, the case shows nothing";
        ASSERT_LT(copy, own + c.gain_to) << "no damage puts the copy there, the case shows nothing";
        sa_cv_template* t = read(pixels);
        const sa_cv_match m = fast(from_bgr(screen), t, sa::scale_order(1.0));
        api->free_template(t);
        ASSERT_TRUE(m.found);
        const cv::Point expected = c.copy_taken ? decoy_at : control.tl();
        EXPECT_EQ(cv::Point(m.x, m.y), expected) << "own " << own << ", copy " << copy << "; found scale " << m.scale
                                                 << " at " << m.x << ", " << m.y << " score " << m.score;
    }
}

// The control is not at its own size on the screen: a copy 25 % larger, damaged to be merely
// like it, as a small template resized finds something at a scale near the expected one, and a
// copy 50 % larger. The farther copy is taken only when it scores clearly better than the nearer
// one; the search does not end at the nearer one because it reached the confidence.
TEST_F(Agreement, AFartherScaleMustBeatANearerOnesMatchByAMargin) {
    const cv::Rect control = controls[3].at;  // the font button, which has no twin
    const cv::Mat pixels = light.bgr(control).clone();
    // As the search resizes a template larger.
    auto resized = [&](double scale) {
        cv::Mat out;
        cv::resize(
            pixels, out,
            {static_cast<int>(std::lround(pixels.cols * scale)), static_cast<int>(std::lround(pixels.rows * scale))}, 0,
            0, cv::INTER_CUBIC);
        return out;
    };
    const cv::Mat near = resized(1.25), far = resized(1.5);
    const cv::Point near_at(700, 600), far_at(300, 560);
    struct Case {
        const char* name;
        double far_gain_from, far_gain_to;  // the farther copy's score over the nearer one's
        bool far_taken;
    };
    const Case cases[] = {
        {"the farther copy far better", 0.05, 1, true},
        {"the farther copy a little better", 0.005, 0.025, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat screen = light.bgr.clone();
        // The control's own place plain, as the window behind it.
        screen(control).setTo(screen.at<cv::Vec3b>(control.y - 4, control.x - 4));
        const double near_score = damaged_into(screen, near, near_at, 0.86, 0.92);
        ASSERT_GE(near_score, 0.86) << "no damage puts the nearer copy there, the case shows nothing";
        ASSERT_LT(near_score, 0.92) << "no damage puts the nearer copy there, the case shows nothing";
        const double far_score =
            damaged_into(screen, far, far_at, near_score + c.far_gain_from, near_score + c.far_gain_to);
        ASSERT_GE(far_score, near_score + c.far_gain_from) << "no damage puts the farther copy there";
        ASSERT_LT(far_score, near_score + c.far_gain_to) << "no damage puts the farther copy there";
        sa_cv_template* t = read(pixels);
        const sa_cv_match m = fast(from_bgr(screen), t, sa::scale_order(1.0));
        api->free_template(t);
        ASSERT_TRUE(m.found);
        const cv::Point expected = c.far_taken ? far_at : near_at;
        EXPECT_EQ(cv::Point(m.x, m.y), expected)
            << "nearer " << near_score << ", farther " << far_score << "; found scale " << m.scale << " at " << m.x
            << ", " << m.y << " score " << m.score;
    }
}

// Small controls cut at 100 % on the screenshot drawn larger, with no resolution to say so: each
// is found at its place, at the scale it was drawn at. Resized to 40 to 96 pixels, their coarse
// copies at 5 to 7 pixels across ranked their own places behind hundreds of others, and a place
// merely like them was clicked, hundreds of pixels away, or none reached the confidence.
TEST_F(Agreement, SmallControlsAreFoundOnAScreenDrawnLargerWithoutAHint) {
    struct Case {
        bool dark;
        cv::Rect at;
        double factor;
    };
    const Case cases[] = {
        {false, {1244, 325, 24, 24}, 2.0}, {true, {1103, 517, 24, 24}, 2.0},   {false, {1110, 311, 48, 48}, 2.0},
        {true, {271, 269, 48, 48}, 2.0},   {false, {1208, 559, 48, 48}, 1.25},
    };
    for (const Case& c : cases) {
        const Screen& from = c.dark ? dark : light;
        SCOPED_TRACE(std::to_string(c.at.width) + "x" + std::to_string(c.at.height) + " at " + std::to_string(c.at.x) +
                     ", " + std::to_string(c.at.y) + (c.dark ? ", dark" : ", light") + ", drawn at " +
                     std::to_string(c.factor));
        cv::Mat drawn;
        cv::resize(from.bgr, drawn, cv::Size(), c.factor, c.factor, cv::INTER_LINEAR);
        sa_cv_template* t = read(from.bgr(c.at));
        ASSERT_NE(t, nullptr);
        const sa_cv_match m = fast(from_bgr(drawn), t, sa::scale_order(1.0));
        api->free_template(t);
        ASSERT_TRUE(m.found) << "best score " << m.score << " at scale " << m.scale;
        EXPECT_DOUBLE_EQ(m.scale, c.factor);
        const cv::Point2d centre((c.at.x + c.at.width / 2.0) * c.factor, (c.at.y + c.at.height / 2.0) * c.factor);
        EXPECT_LE(cv::norm(cv::Point2d(m.x + m.width / 2.0, m.y + m.height / 2.0) - centre), 2.5)
            << "found at " << m.x << ", " << m.y << " score " << m.score;
    }
}
